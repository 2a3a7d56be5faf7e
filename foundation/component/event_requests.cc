#include "foundation/component/event_requests.h"

#include <cstring>

#include "foundation/base/result_codes.h"
#include "foundation/component/component_core.h"
#include "foundation/component/method_slots.h"
#include "foundation/text/text_helpers.h"

namespace corvenna {
namespace {

const char kBuildInfo[] = "22.0.8476";
const char kMajorVersion[] = "22";

constexpr int kPlatformRequestEvent = 2004;
constexpr int kPlatformReleaseRequest = 2000;

void* IntoSlot(int64_t value) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(value));
}

}  // namespace

const char kComponentVersionText[] = "CORVENNA_VERSION_22_0_8476";

int RunFrontConfig(ComponentCore& core, void** params) {
  const char* text = TextSlot(params, 0);
  if (CompareNoCase(text, "BuildInfo") == 0) {
    params[1] = const_cast<char*>(kBuildInfo);
    return 0;
  }
  if (CompareNoCase(text, "MajorVersion") == 0) {
    params[1] = const_cast<char*>(kMajorVersion);
    return 0;
  }
  const char* answer = nullptr;
  int code = core.Config(text, answer);
  params[1] = const_cast<char*>(answer);
  return code;
}

int SendRequest2000(CorvennaEventFunction fn, void* user, int64_t& value) {
  void* slots[2] = {IntoSlot(value), nullptr};
  int byteCounts[2] = {};
  int rc = fn(user, 2000, 1, slots, byteCounts);
  value = reinterpret_cast<int64_t>(slots[0]);
  return rc;
}

int SendRequest2001(CorvennaEventFunction fn, void* user, int64_t first, int64_t second,
                    void*& pointer) {
  void* slots[4] = {IntoSlot(first), IntoSlot(second), pointer, nullptr};
  int byteCounts[4] = {};
  int rc = fn(user, 2001, 3, slots, byteCounts);
  pointer = slots[2];
  return rc;
}

int SendRequest2002(CorvennaEventFunction fn, void* user, void* pointer) {
  void* slots[2] = {pointer, nullptr};
  int byteCounts[2] = {};
  return fn(user, 2002, 1, slots, byteCounts);
}

int SendPlatformRequest(CorvennaEventFunction fn, void* user, StringList& texts, int code,
                        int count, void** items, int* sizes, int& handlerResult) {
  const int given = count > 0 ? count : 0;
  texts.Reset();
  if (texts.Append(reinterpret_cast<const char*>(sizes), given * static_cast<int>(sizeof(int))) !=
      0)
    return kOutOfMemory;
  const int* sizesBefore = reinterpret_cast<const int*>(texts.ItemData(0));
  // ItemData gives "" for an empty list; count 0 never reads it.
  void* slots[7] = {IntoSlot(code), items, sizes};
  int byteCounts[4] = {0, given, given, 0};
  handlerResult = fn(user, kPlatformRequestEvent, 3, slots, byteCounts);
  int k = 1;
  // Only the entries the caller passed are visited.
  for (int i = 0; i < given; ++i) {
    if (sizesBefore[i] != -1 || !items[i]) continue;
    void* answered = items[i];
    int length = sizes[i] > 0 ? sizes[i] : static_cast<int>(strlen(static_cast<char*>(answered)));
    if (texts.Append(static_cast<const char*>(answered), length) == 0) {
      items[i] = const_cast<char*>(texts.ItemData(k++));
    } else {
      items[i] = nullptr;  // the handler may free its text in the call below
    }
    void* release[3] = {IntoSlot(kPlatformReleaseRequest), answered, nullptr};
    fn(user, kPlatformRequestEvent, 2, release, nullptr);
  }
  return 0;
}

}  // namespace corvenna
