// The cache object's hooks as the component installs them, reached through
// the exports: a handler's verdict becomes the thread's event error and the
// hook's code (-1 as 14), an Error event reports an unhandled failure before
// the hook returns, and the answers of ReadData and BeforeFlush come back.
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cache/component/cache_facade.h"
#include "corvenna.h"
#include "tests/cache/component/front/brennic_component.h"

namespace corvenna {
namespace {

// Calls the cache object's hooks directly instead of going through file operations, and checks
// what a handler's return value turns into. The fixture gets from the exported handle to the inner
// cache object, Read makes a single ReadData call on it, and a handler set on the component picks
// the verdict. Results are then compared in three places: the hook's return code, the event error
// read through the exports, and the component's record of raised events. Each test opens the cache
// before it calls a hook.
constexpr const char* kReadDataText = "An unhandled error occurred in the ReadData event handler";

class FrontHooks : public ::testing::Test {
 protected:
  void Open() { ASSERT_EQ(component.OpenCache(), 0); }
  // The handle is a void pointer, so it is first cast to CacheEventSink and only then down to
  // CacheFacade. Casting straight to CacheFacade would skip the pointer adjustment needed when
  // that base does not sit at the start of the object.
  CacheObject* Cache() {
    void* handle = component.handle();
    auto* front = static_cast<CacheFacade*>(static_cast<CacheEventSink*>(handle));
    return front->core().GetCacheObjectForTest();
  }
  // Asks for as many bytes as the buffer holds and returns the hook's own code. The value left in
  // result is dropped, since the tests judge by the code and by done.
  int Read(std::vector<uint8_t>& buffer, int* done) {
    int result = 0;
    return Cache()->CallReadData("f", nullptr, static_cast<int64_t>(buffer.size()), 0,
                                 buffer.data(), static_cast<int>(buffer.size()), 0, done, &result);
  }
  void FailReadDataWith(int verdict, bool ownText = false) {
    // The verdict and the flag are captured by copy because the handler runs after this method has
    // returned.
    component.SetHandler([this, verdict, ownText](int id, void**) -> std::optional<int> {
      if (id != CORVENNA_BRENNIC_EVENT_READ_DATA) return std::nullopt;
      // Storing a code and text before returning is what makes a failure count as handled, so no
      // Error event follows it.
      if (ownText) Corvenna_Brennic_SetEventErrorAndCode(component.handle(), verdict, "own");
      return verdict;
    });
  }
  int EventErrorCode() { return Corvenna_Brennic_GetEventErrorCode(component.handle()); }
  std::string EventError() { return Corvenna_Brennic_GetEventError(component.handle()); }

  BrennicComponent component;
};

TEST_F(FrontHooks, TheFakeBackendServesReadDataThroughTheComponent) {
  const std::vector<uint8_t> remote = {1, 2, 3, 4, 5, 6, 7, 8};
  component.backend().SetRemote("f", remote);
  Open();
  std::vector<uint8_t> buffer(8);
  int done = -1;
  EXPECT_EQ(Read(buffer, &done), 0);
  EXPECT_EQ(done, 8);
  EXPECT_EQ(buffer, remote);
  EXPECT_EQ(EventErrorCode(), 0);
  EXPECT_TRUE(component.Events(CORVENNA_BRENNIC_EVENT_ERROR).empty());
  // One call delivered all eight bytes.
  ASSERT_EQ(component.backend().Calls(kBackendEventReadData).size(), 1u);
}

TEST_F(FrontHooks, AReadDataHandlerReturning5IsReportedByAnErrorEventBeforeTheHookReturns) {
  FailReadDataWith(5);
  Open();
  std::vector<uint8_t> buffer(8);
  int done = 77;
  EXPECT_EQ(Read(buffer, &done), 5);
  EXPECT_EQ(done, 77) << "a failed hook copies no count back";
  EXPECT_EQ(EventErrorCode(), 5);
  EXPECT_EQ(EventError(), kReadDataText);
  EXPECT_EQ(component.LastErrorCode(), 5);
  std::vector<SeenEvent> errors = component.Events(CORVENNA_BRENNIC_EVENT_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].slots[0], 5u);
  EXPECT_EQ(errors[0].text, kReadDataText);
  EXPECT_EQ(errors[0].eventErrorCode, 5) << "stored before Error is raised";
  EXPECT_EQ(errors[0].eventError, kReadDataText);
  // Error arrives on the calling thread, which matters because the event error belongs to a
  // thread.
  EXPECT_EQ(errors[0].thread, std::this_thread::get_id());
}

TEST_F(FrontHooks, AFailingErrorHandlerRaisesNothingMore) {
  component.SetHandler([](int id, void**) -> std::optional<int> {
    if (id == CORVENNA_BRENNIC_EVENT_READ_DATA) return 5;
    // If this failure were treated like any other, it would replace the stored 5 with 3 and raise
    // Error again from within Error.
    if (id == CORVENNA_BRENNIC_EVENT_ERROR) return 3;
    return std::nullopt;
  });
  Open();
  std::vector<uint8_t> buffer(8);
  int done = 0;
  EXPECT_EQ(Read(buffer, &done), 5);
  EXPECT_EQ(component.Events(CORVENNA_BRENNIC_EVENT_ERROR).size(), 1u);
  EXPECT_EQ(EventErrorCode(), 5) << "the first failure's report stays";
  EXPECT_EQ(EventError(), kReadDataText);
}

TEST_F(FrontHooks, MinusOneFromAHandlerBecomes14) {
  struct {
    int verdict;
    bool ownText;
    size_t errorEvents;
  } cases[] = {{-1, false, 1}, {-1, true, 0}};
  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ownText ? "with its own text" : "unhandled");
    // Both cases share one component, so without this the second would count the first one's Error
    // event and find 1 instead of 0.
    component.ClearEvents();
    FailReadDataWith(c.verdict, c.ownText);
    std::vector<uint8_t> buffer(8);
    int done = 0;
    EXPECT_EQ(Read(buffer, &done), 14);
    EXPECT_EQ(component.LastErrorCode(), 14);
    // The text is the same in both cases, so the handler's "own" does not become the last error.
    EXPECT_EQ(component.LastError(), "Bad address");
    EXPECT_EQ(component.Events(CORVENNA_BRENNIC_EVENT_ERROR).size(), c.errorEvents);
  }
}

TEST_F(FrontHooks, EachHookCallStartsWithTheEventErrorCleared) {
  Open();
  // Leaves a failure behind on purpose. The read succeeds and the test does not reset the error
  // itself, so the 0 at the end shows that the hook dropped the 9.
  Corvenna_Brennic_SetEventErrorAndCode(component.handle(), 9, "stale");
  component.backend().SetRemote("f", std::vector<uint8_t>(8, 1));
  std::vector<uint8_t> buffer(8);
  int done = 0;
  EXPECT_EQ(Read(buffer, &done), 0);
  EXPECT_EQ(EventErrorCode(), 0);
}

TEST_F(FrontHooks, BeforeFlushCarriesTicksAndBringsTheDelayBack) {
  int64_t ticks = 0;
  component.SetHandler([&ticks](int id, void** slots) -> std::optional<int> {
    if (id != CORVENNA_BRENNIC_EVENT_BEFORE_FLUSH) return std::nullopt;
    // Slot 2 holds the address of the 64-bit ticks, so the value is copied out while the call is
    // running.
    ticks = *static_cast<int64_t*>(slots[2]);
    // Slot 3 carries the delay as a value, not an address. The 5 written here comes back in the
    // caller's delay, which started at 0.
    slots[3] = reinterpret_cast<void*>(5);
    return 0;
  });
  Open();
  int delay = 0;
  // An arbitrary value, not a real address; the test only checks that it reaches slot 1 unchanged.
  void* context = reinterpret_cast<void*>(0x44);
  EXPECT_EQ(Cache()->FireBeforeFlush("f", context, 1000, &delay), 0);
  EXPECT_EQ(delay, 5);
  // The hook takes seconds counted from 1970, and the handler sees 100-nanosecond ticks counted
  // from 1601. For 1000 that is 11644474600 seconds, or 116444746000000000 ticks.
  EXPECT_EQ(ticks, (1000 + 11644473600LL) * 10000000LL);
  std::vector<SeenEvent> events = component.Events(CORVENNA_BRENNIC_EVENT_BEFORE_FLUSH);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(events[0].slots[0]), "f") << "valid during the call";
  EXPECT_EQ(events[0].slots[1], 0x44u);
}

TEST_F(FrontHooks, CleanupHooksRaiseTheirEventsWithoutParameters) {
  Open();
  EXPECT_EQ(Cache()->FireStartCleanup(), 0);
  EXPECT_EQ(Cache()->FireEndCleanup(), 0);
  std::vector<SeenEvent> events = component.Events();
  std::vector<int> ids;
  // The record may hold other events too, so only the two cleanup ids are kept, in the order they
  // were raised.
  for (const SeenEvent& e : events)
    if (e.id == CORVENNA_BRENNIC_EVENT_START_CLEANUP ||
        e.id == CORVENNA_BRENNIC_EVENT_END_CLEANUP) {
      ids.push_back(e.id);
      EXPECT_EQ(e.count, 0);
    }
  EXPECT_EQ(ids, std::vector<int>(
                     {CORVENNA_BRENNIC_EVENT_START_CLEANUP, CORVENNA_BRENNIC_EVENT_END_CLEANUP}));
}

}  // namespace
}  // namespace corvenna
