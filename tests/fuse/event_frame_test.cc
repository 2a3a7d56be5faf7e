// The event frame, driven through the core's raiser with a recording event
// function and no mount: every event of the table packed by its schema, which
// answers come back, and the rule for handlers that fail.
#include <pthread.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvenna.h"
#include "fuse/fuse_events.h"
#include "fuse/fuse_facade.h"

namespace corvenna {
namespace {

struct Call {
  int id;
  int count;
  std::vector<uint64_t> slots;
  std::vector<int> byteCounts;
  bool nullByteCounts;
  pthread_t thread;
  std::string text1;  // slot 1 as a text, for Error events
};

// Records each call; `answer` may rewrite the slots; returns `verdict`.
struct Recorder {
  std::vector<Call> calls;
  std::function<void(int id, int count, void** slots)> answer;
  std::function<int(int id)> verdict = [](int) { return 0; };

  static int Fn(void* user, int id, int count, void** slots, int* byteCounts) {
    Recorder* r = static_cast<Recorder*>(user);
    Call call{id, count, {}, {}, byteCounts == nullptr, pthread_self(), ""};
    int slotCount = id == 2004 ? (count == 3 ? 7 : 3) : id >= 2000 ? count + 1 : 2 * count + 1;
    for (int k = 0; k < slotCount; ++k) call.slots.push_back(reinterpret_cast<uint64_t>(slots[k]));
    if (byteCounts)
      for (int k = 0; k < (id == 2004 ? 4 : count + 1); ++k)
        call.byteCounts.push_back(byteCounts[k]);
    if (id == CORVENNA_FUSE_EVENT_ERROR) call.text1 = static_cast<const char*>(slots[1]);
    r->calls.push_back(call);
    if (r->answer) r->answer(id, count, slots);
    return r->verdict(id);
  }
};

class FrameTest : public ::testing::Test {
 protected:
  Recorder recorder;
  FuseFacade front{Recorder::Fn, &recorder, nullptr, 0};
  FuseCore& core = front.core();
};

// Storage for one event's parameters, by slot: the inputs the test passes
// and the variables the by-reference parameters come back into.
struct Values {
  int i[12];
  int64_t l[12];
  void* h[12];
  char* t[12];
  char texts[12][8];
  Values() {
    for (int k = 0; k < 12; ++k) {
      i[k] = -(k + 1);  // negative: shows sign extension
      l[k] = (int64_t{k} + 1) << 40;
      h[k] = reinterpret_cast<void*>(0x1000 + k);
      snprintf(texts[k], sizeof(texts[k]), "text%d", k);
      t[k] = texts[k];
    }
  }
};

// Raises `event` through the core's run-time entry with the variables of v.
int Fire(FuseCore& core, const EventSchema& event, Values& v) {
  void* params[kMaxEventParams] = {};
  for (int k = 0; k < event.count; ++k) {
    switch (event.slots[k].kind) {
      case SlotKind::kInt:
        params[k] = &v.i[k];
        break;
      case SlotKind::kInt64:
        params[k] = &v.l[k];
        break;
      case SlotKind::kText:
        params[k] = &v.t[k];
        break;
      case SlotKind::kPointer:
        params[k] = &v.h[k];
        break;
    }
  }
  return core.FireEvent(event, EventParams(params, event.count));
}

char* Path() {
  static char path[] = "/f";
  return path;
}

// What the handler answers in slot k: ints with garbage in the upper half.
uint64_t IntAnswer(int k) {
  return 0xABCD000000000000ull | static_cast<uint32_t>(100 + k);
}
int64_t Int64Answer(int k) {
  return 7000 + k;
}
void* HandleAnswer(int k) {
  return reinterpret_cast<void*>(0x5000 + k);
}

TEST_F(FrameTest, EveryEventPacksItsSlotsByTypeAndCopiesBackOnlyItsReferences) {
  recorder.answer = [](int id, int count, void** slots) {
    const EventSchema* e = FindEvent(kFuseEvents, id);
    for (int k = 0; e && k < e->count; ++k) {
      switch (e->slots[k].kind) {
        case SlotKind::kInt:
          slots[k] = reinterpret_cast<void*>(IntAnswer(k));
          break;
        case SlotKind::kInt64:
          *static_cast<int64_t*>(slots[k]) = Int64Answer(k);
          break;
        case SlotKind::kPointer:
          slots[k] = HandleAnswer(k);
          break;
        case SlotKind::kText:
          break;
      }
    }
  };
  for (const EventSchema& e : kFuseEvents) {
    SCOPED_TRACE(e.name);
    recorder.calls.clear();
    Values v;
    const Values inputs;
    Fire(core, e, v);
    ASSERT_EQ(recorder.calls.size(), 1u);
    const Call& call = recorder.calls[0];
    const int n = e.count;
    EXPECT_EQ(call.id, e.id);
    EXPECT_EQ(call.count, n);
    ASSERT_EQ(call.slots.size(), static_cast<size_t>(2 * n + 1));
    EXPECT_EQ(call.byteCounts, std::vector<int>(n + 1, 0));
    for (int k = n; k <= 2 * n; ++k) EXPECT_EQ(call.slots[k], 0u) << "spare slot " << k;
    for (int k = 0; k < n; ++k) {
      SCOPED_TRACE("slot " + std::to_string(k));
      const uint64_t slot = call.slots[k];
      const bool back = e.slots[k].copiedBack;
      switch (e.slots[k].kind) {
        case SlotKind::kText:
          EXPECT_STREQ(reinterpret_cast<const char*>(slot), inputs.texts[k]);
          break;
        case SlotKind::kPointer:
          EXPECT_EQ(slot, reinterpret_cast<uint64_t>(inputs.h[k]));
          EXPECT_EQ(v.h[k], back ? HandleAnswer(k) : inputs.h[k]);
          break;
        case SlotKind::kInt:
          EXPECT_EQ(slot, static_cast<uint64_t>(static_cast<int64_t>(inputs.i[k])));
          EXPECT_EQ(v.i[k], back ? static_cast<int>(100 + k) : inputs.i[k]);
          break;
        case SlotKind::kInt64:
          // An input arrives as the address of the core's own copy: the
          // answer written through it stays there.
          if (back)
            EXPECT_EQ(slot, reinterpret_cast<uint64_t>(&v.l[k]));
          else
            EXPECT_NE(slot, 0u);
          EXPECT_EQ(v.l[k], back ? Int64Answer(k) : inputs.l[k]);
          break;
      }
    }
  }
}

TEST_F(FrameTest, AnInt64InputArrivesAsThePointerToItsValue) {
  int64_t seen = 0;
  recorder.answer = [&](int, int, void** slots) { seen = *static_cast<int64_t*>(slots[4]); };
  char* path = Path();
  void* handle = nullptr;
  char buffer[8];
  int64_t size = 100, offset = 4096;
  int result = 0;
  core.Fire<CORVENNA_FUSE_EVENT_READ>(path, handle, static_cast<void*>(buffer), size, offset,
                                      result);
  EXPECT_EQ(seen, 4096);
}

TEST_F(FrameTest, AHandlerMayPointAnInt64SlotAtAVariableOfItsOwn) {
  static int64_t own = 123456789012345;
  recorder.answer = [](int, int, void** slots) { slots[7] = &own; };
  void* handle = nullptr;
  int64_t ino = 0, size = 0, at = 0, mt = 0, ct = 0;
  int mode = 0, uid = 0, gid = 0, links = 0, result = 0;
  core.Fire<CORVENNA_FUSE_EVENT_GET_ATTR>(Path(), handle, ino, mode, uid, gid, links, size, at, mt,
                                          ct, result);
  EXPECT_EQ(size, own);
}

TEST(FrameWithoutEventFunction, EveryEventReturnsZeroAndChangesNothing) {
  FuseFacade front(nullptr, nullptr, nullptr, 0);
  for (const EventSchema& e : kFuseEvents) {
    SCOPED_TRACE(e.name);
    Values v;
    const Values inputs;
    EXPECT_EQ(Fire(front.core(), e, v), 0);
    EXPECT_EQ(memcmp(v.i, inputs.i, sizeof(v.i)), 0);
    EXPECT_EQ(memcmp(v.l, inputs.l, sizeof(v.l)), 0);
    EXPECT_EQ(memcmp(v.h, inputs.h, sizeof(v.h)), 0);
  }
}

TEST_F(FrameTest, AFailingHandlerWithoutATextGetsTheStandardTextAndOneErrorEvent) {
  recorder.verdict = [](int id) { return id == CORVENNA_FUSE_EVENT_ACCESS ? 5 : 0; };
  int result = 0;
  EXPECT_EQ(core.Fire<CORVENNA_FUSE_EVENT_ACCESS>(Path(), 0, result), 5);
  EXPECT_EQ(result, 0) << "the file-system result is the handler's to set";
  EXPECT_EQ(core.GetEventErrorCode(), 5);
  const char* text = "An unhandled error occurred in the Access event handler";
  EXPECT_STREQ(core.GetEventError(), text);
  ASSERT_EQ(recorder.calls.size(), 2u);
  const Call& error = recorder.calls[1];
  EXPECT_EQ(error.id, CORVENNA_FUSE_EVENT_ERROR);
  EXPECT_EQ(static_cast<int>(error.slots[0]), 5);
  EXPECT_EQ(error.text1, text);
  EXPECT_TRUE(pthread_equal(error.thread, pthread_self()));

  // The text is set now: a second failure is returned as it is.
  EXPECT_EQ(core.Fire<CORVENNA_FUSE_EVENT_ACCESS>(Path(), 0, result), 5);
  EXPECT_EQ(recorder.calls.size(), 3u);
}

TEST_F(FrameTest, AFailingErrorHandlerIsReportedWithoutAnotherErrorEvent) {
  recorder.verdict = [](int) { return 1; };
  char text[] = "boom";
  EXPECT_EQ(core.Fire<CORVENNA_FUSE_EVENT_ERROR>(9, static_cast<char*>(text)), 1);
  EXPECT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(core.GetEventErrorCode(), 1);
  EXPECT_STREQ(core.GetEventError(), "An unhandled error occurred in the Error event handler");
}

TEST_F(FrameTest, AHandlerThatSetsItsOwnEventErrorKeepsItAndRaisesNoError) {
  recorder.verdict = [this](int) {
    front.SetEventErrorAndCode(7, "mine");
    return 7;
  };
  int result = 0;
  EXPECT_EQ(core.Fire<CORVENNA_FUSE_EVENT_UNLINK>(Path(), result), 7);
  EXPECT_EQ(recorder.calls.size(), 1u);
  EXPECT_STREQ(core.GetEventError(), "mine");
}

TEST_F(FrameTest, AResultAnsweredWithSuccessIsNoEventError) {
  recorder.answer = [](int, int, void** slots) { slots[2] = reinterpret_cast<void*>(-2); };
  int result = 0;
  EXPECT_EQ(core.Fire<CORVENNA_FUSE_EVENT_ACCESS>(Path(), 0, result), 0);
  EXPECT_EQ(result, -2);
  EXPECT_EQ(core.GetEventErrorCode(), 0);
  EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST_F(FrameTest, RequestsCarryTheirValuesInTheSlotsAndIgnoreTheErrorRule) {
  recorder.answer = [](int id, int, void** slots) {
    if (id == 2000) slots[0] = reinterpret_cast<void*>(77);
    if (id == 2001) slots[2] = reinterpret_cast<void*>(0x99);
  };
  recorder.verdict = [](int id) { return id == 2002 ? 3 : 0; };
  int64_t value = -5;
  EXPECT_EQ(core.FireRequest2000(value), 0);
  EXPECT_EQ(value, 77);
  void* pointer = nullptr;
  EXPECT_EQ(core.ForwardRequest2001(11, 22, pointer), 0);
  EXPECT_EQ(pointer, reinterpret_cast<void*>(0x99));
  EXPECT_EQ(core.FireRequest2002(reinterpret_cast<void*>(0x42)), 3);
  EXPECT_EQ(core.GetEventErrorCode(), 0);
  ASSERT_EQ(recorder.calls.size(), 3u);
  EXPECT_EQ(recorder.calls[0].slots, std::vector<uint64_t>({static_cast<uint64_t>(-5), 0}));
  EXPECT_EQ(recorder.calls[1].slots, std::vector<uint64_t>({11, 22, 0, 0}));
  EXPECT_EQ(recorder.calls[2].slots, std::vector<uint64_t>({0x42, 0}));
}

TEST_F(FrameTest, PlatformRequestCopiesOnlyTheItemsItAskedForWithinTheGivenCount) {
  static char answer0[] = "supplied text";
  static char answer1[] = "abcdef";
  static char untouched[] = "not asked";
  recorder.answer = [](int id, int count, void** slots) {
    if (count != 3) return;
    void** items = static_cast<void**>(slots[1]);
    int* sizes = static_cast<int*>(slots[2]);
    items[0] = answer0;  // size -1, answered with size 0: copied to its NUL
    sizes[0] = 0;
    items[1] = answer1;  // size -1, answered with 3: three bytes
    sizes[1] = 3;
    items[3] = untouched;  // size 5 was not a request: never copied
  };
  void* items[5] = {nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void*>(0xdead)};
  int sizes[5] = {-1, -1, -1, 5, -1};  // entry 4 lies outside the count
  EXPECT_EQ(core.FirePlatformRequest(12, 4, items, sizes), 0);

  EXPECT_STREQ(static_cast<char*>(items[0]), "supplied text");
  EXPECT_NE(items[0], answer0);
  EXPECT_EQ(std::string(static_cast<char*>(items[1])), "abc");
  EXPECT_EQ(items[2], nullptr) << "left null: no copy";
  EXPECT_EQ(items[3], untouched);
  EXPECT_EQ(items[4], reinterpret_cast<void*>(0xdead));

  ASSERT_EQ(recorder.calls.size(), 3u);
  EXPECT_EQ(recorder.calls[0].id, 2004);
  EXPECT_EQ(recorder.calls[0].count, 3);
  EXPECT_EQ(recorder.calls[0].slots[0], 12u);
  EXPECT_EQ(recorder.calls[0].byteCounts, std::vector<int>({0, 4, 4, 0}));
  for (int k : {1, 2}) {
    EXPECT_EQ(recorder.calls[k].count, 2);
    EXPECT_TRUE(recorder.calls[k].nullByteCounts);
    EXPECT_EQ(recorder.calls[k].slots[0], 2000u);
  }
  EXPECT_EQ(recorder.calls[1].slots[1], reinterpret_cast<uint64_t>(answer0));
  EXPECT_EQ(recorder.calls[2].slots[1], reinterpret_cast<uint64_t>(answer1));

  recorder.calls.clear();
  recorder.answer = nullptr;
  EXPECT_EQ(core.FirePlatformRequest(1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(recorder.calls.size(), 1u) << "count 0: one call, no follow-up";
}

TEST_F(FrameTest, TheLoopThreadNotificationReportsUsablePerThreadStorage) {
  EXPECT_EQ(front.OnThreadStart(), 0);
}

}  // namespace
}  // namespace corvenna
