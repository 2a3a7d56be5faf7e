// The front's event frame with a recording event function: every event of
// the table packed by its schema, which answers come back, the handler-error
// step, the internal requests and the platform request.
#include <pthread.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/component/cache_events.h"
#include "cache/component/cache_facade.h"
#include "corvenna.h"

namespace corvenna {
namespace {

// Raises events through a CacheFacade whose event function is Recorder::Fn, then compares what the
// function received with what the raiser got back. Fn stores a Call before it lets the test's
// answer function rewrite the slots, so a Call holds what was sent, and the answers are looked for
// in the raiser's own variables. Slots are kept as raw 64-bit values: for texts and pointers that
// is only the address. The verdict function then supplies the handler's return code, which decides
// whether the front goes on to its error step.
struct Call {
  int id;
  int count;
  std::vector<uint64_t> slots;
  std::vector<int> byteCounts;
  bool nullByteCounts;
  pthread_t thread;
  std::string text1;  // slot 1 of Error
};

// Records each call; `answer` may rewrite the slots; returns `verdict`.
struct Recorder {
  std::vector<Call> calls;
  std::function<void(int id, int count, void** slots)> answer;
  // Fn calls verdict without testing it, unlike answer, so it must hold a function; by default
  // each handler succeeds.
  std::function<int(int id)> verdict = [](int) { return 0; };

  static int Fn(void* user, int id, int count, void** slots, int* byteCounts) {
    Recorder* r = static_cast<Recorder*>(user);
    Call call{id, count, {}, {}, byteCounts == nullptr, pthread_self(), ""};
    // How many slots may be read depends on the layout. Request 2004 has 7 when count is 3 and 3
    // otherwise, other ids from 2000 up have count + 1, and the events of the table have 2 * count
    // + 1, so ReadData with 9 parameters has 19.
    int slotCount = id == 2004 ? (count == 3 ? 7 : 3) : id >= 2000 ? count + 1 : 2 * count + 1;
    for (int k = 0; k < slotCount; ++k) call.slots.push_back(reinterpret_cast<uint64_t>(slots[k]));
    // The release call of request 2004 passes no byte counts, so the pointer has to be tested
    // first.
    if (byteCounts)
      for (int k = 0; k < (id == 2004 ? 4 : count + 1); ++k)
        call.byteCounts.push_back(byteCounts[k]);
    // Copied while the event is being handled, because slots keeps just the address. Slot 1 of
    // Error must not be null here, as std::string is built from it.
    if (id == CORVENNA_BRENNIC_EVENT_ERROR) call.text1 = static_cast<const char*>(slots[1]);
    r->calls.push_back(call);
    if (r->answer) r->answer(id, count, slots);
    return r->verdict(id);
  }
};

class CacheFrame : public ::testing::Test {
 protected:
  // Must stay above front: members are built in this order and destroyed in reverse, so the
  // recorder exists for as long as the facade that holds its address. In the same way core needs
  // front to be built already.
  Recorder recorder;
  CacheFacade front{Recorder::Fn, &recorder, nullptr, 0};
  CacheComponentCore& core = front.core();
};

// One event's variables, by slot: the inputs and the variables the answers
// come back into.
struct Values {
  // Index k in each array belongs to slot k, so an event with more than 12 slots would run past
  // them.
  int i[12];
  int64_t l[12];
  void* h[12];
  char* t[12];
  char texts[12][8];
  Values() {
    for (int k = 0; k < 12; ++k) {
      i[k] = -(k + 1);  // negative: shows sign extension
      // Values above 32 bits, starting with 1 << 40 for slot 0, so a cut to an int would show as
      // 0.
      l[k] = (int64_t{k} + 1) << 40;
      h[k] = reinterpret_cast<void*>(0x1000 + k);
      snprintf(texts[k], sizeof(texts[k]), "text%d", k);
      // Points into this very object, so a copied Values would still refer to the texts of its
      // source.
      t[k] = texts[k];
    }
  }
};

// Hands the front the address of each variable, chosen by the slot's kind, so answers that are
// copied back land in v. Texts and pointers are passed by address too, one level more than the
// handler sees in its slot. The result is what the front returns for the event.
int Fire(CacheFacade& front, const EventSchema& event, Values& v) {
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
  return front.FireEvent(event, EventParams(params, event.count));
}

// Answers with garbage in the upper half of ints.
uint64_t IntAnswer(int k) {
  // For k = 3 the slot becomes 0xABCD000000000067, of which the int variable must receive only the
  // low half, 0x67 or 103.
  return 0xABCD000000000000ull | static_cast<uint32_t>(100 + k);
}
int64_t Int64Answer(int k) {
  return 7000 + k;
}

TEST_F(CacheFrame, EveryEventPacksItsSlotsByTypeAndCopiesBackItsReferences) {
  recorder.answer = [](int id, int count, void** slots) {
    const EventSchema* e = FindEvent(kCacheEvents, id);
    for (int k = 0; e && k < e->count; ++k) {
      // An int is answered by replacing the slot, a 64-bit value by writing through the address in
      // the slot. Ints are answered even where the schema copies nothing back, so that a front
      // copying too much would fail.
      if (e->slots[k].kind == SlotKind::kInt) slots[k] = reinterpret_cast<void*>(IntAnswer(k));
      if (e->slots[k].kind == SlotKind::kInt64) *static_cast<int64_t*>(slots[k]) = Int64Answer(k);
    }
  };
  for (const EventSchema& e : kCacheEvents) {
    SCOPED_TRACE(e.name);
    recorder.calls.clear();
    Values v;
    // A second set with the same start values, since v is changed by the answers. Its texts lie at
    // other addresses, which is why texts are compared by content.
    const Values inputs;
    EXPECT_EQ(Fire(front, e, v), 0);
    ASSERT_EQ(recorder.calls.size(), 1u);
    const Call& call = recorder.calls[0];
    const int n = e.count;
    EXPECT_EQ(call.id, e.id);
    EXPECT_EQ(call.count, n);
    EXPECT_EQ(call.byteCounts, std::vector<int>(n + 1, 0));
    // Slots n to 2n carry no parameter and must be zero: for n = 9 these are slots 9 to 18.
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
          EXPECT_EQ(v.h[k], inputs.h[k]);
          break;
        case SlotKind::kInt:
          // Slot 0 holds -1, which must arrive as 64 one bits and not as 0x00000000FFFFFFFF.
          EXPECT_EQ(slot, static_cast<uint64_t>(static_cast<int64_t>(inputs.i[k])));
          EXPECT_EQ(v.i[k], back ? static_cast<int>(100 + k) : inputs.i[k]);
          break;
        case SlotKind::kInt64:
          // Every 64-bit value of the cache's events is the raiser's own
          // variable, which the handler changes in place.
          EXPECT_TRUE(back);
          EXPECT_EQ(slot, reinterpret_cast<uint64_t>(&v.l[k]));
          EXPECT_EQ(v.l[k], Int64Answer(k));
          break;
      }
    }
  }
}

TEST_F(CacheFrame, TheCoresRaisersPutTheirArgumentsInTheirEventsSlots) {
  recorder.answer = [](int id, int, void** slots) {
    if (id == CORVENNA_BRENNIC_EVENT_READ_DATA) {
      // The buffer travels as a pointer, so the bytes are written straight into the raiser's
      // memory, whereas done and result come back through slots 6 and 8.
      memcpy(slots[4], "xyz", 3);
      slots[6] = reinterpret_cast<void*>(3);
      slots[8] = reinterpret_cast<void*>(0x81);
    }
  };
  char id[] = "file";
  char buffer[8] = {};
  int done = 0, result = 0;
  void* context = reinterpret_cast<void*>(0x77);
  core.FireReadData(id, 900, 64, 5, buffer, 8, done, context, result);
  ASSERT_EQ(recorder.calls.size(), 1u);
  const Call& read = recorder.calls[0];
  EXPECT_EQ(read.id, CORVENNA_BRENNIC_EVENT_READ_DATA);
  EXPECT_EQ(read.count, 9);
  EXPECT_STREQ(reinterpret_cast<const char*>(read.slots[0]), "file");
  EXPECT_EQ(read.slots[3], 5u);
  EXPECT_EQ(read.slots[4], reinterpret_cast<uint64_t>(buffer));
  EXPECT_EQ(read.slots[5], 8u);
  EXPECT_EQ(read.slots[7], 0x77u);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(result, 0x81);
  EXPECT_EQ(memcmp(buffer, "xyz", 3), 0);

  int64_t seen[3] = {};
  recorder.answer = [&seen](int id, int, void** slots) {
    if (id != CORVENNA_BRENNIC_EVENT_STATUS) return;
    // Has to be read during the event: the three slots hold addresses of variables that are gone
    // once FireStatus returns, so the recorded values alone would be useless.
    for (int k = 0; k < 3; ++k) seen[k] = *static_cast<int64_t*>(slots[k]);
  };
  char text[] = "remote down";
  core.FireStatus(10, 20, 30, 4, 0x48000005, text);
  ASSERT_EQ(recorder.calls.size(), 2u);
  const Call& status = recorder.calls[1];
  EXPECT_EQ(status.id, CORVENNA_BRENNIC_EVENT_STATUS);
  EXPECT_EQ(std::vector<int64_t>(seen, seen + 3), std::vector<int64_t>({10, 20, 30}));
  EXPECT_EQ(status.slots[3], 4u);
  EXPECT_EQ(status.slots[4], 0x48000005u);
  EXPECT_STREQ(reinterpret_cast<const char*>(status.slots[5]), "remote down");
}

TEST(CacheFrameWithoutEventFunction, EveryEventReturnsZeroAndChangesNothing) {
  CacheFacade front(nullptr, nullptr, nullptr, 0);
  for (const EventSchema& e : kCacheEvents) {
    SCOPED_TRACE(e.name);
    Values v;
    const Values inputs;
    EXPECT_EQ(Fire(front, e, v), 0);
    EXPECT_EQ(memcmp(v.i, inputs.i, sizeof(v.i)), 0);
    EXPECT_EQ(memcmp(v.l, inputs.l, sizeof(v.l)), 0);
  }
  // The internal requests follow the same rule as the table's events, and the platform request
  // accepts null arrays with a count of 0.
  int64_t value = 3;
  EXPECT_EQ(front.FireRequest2000(value), 0);
  int code = 1, count = 0;
  EXPECT_EQ(front.FirePlatformRequest(code, count, nullptr, nullptr), 0);
}

TEST_F(CacheFrame, AFailingHandlerWithoutATextGetsTheStandardTextAndOneErrorEvent) {
  // Only ReadData fails; the Error event that follows succeeds, so the event error keeps the code
  // 5 and the ReadData text.
  recorder.verdict = [](int id) { return id == CORVENNA_BRENNIC_EVENT_READ_DATA ? 5 : 0; };
  Values v;
  EXPECT_EQ(Fire(front, CacheEvent(CORVENNA_BRENNIC_EVENT_READ_DATA), v), 5);
  const char* text = "An unhandled error occurred in the ReadData event handler";
  EXPECT_EQ(core.GetEventErrorCode(), 5);
  EXPECT_STREQ(core.GetEventError(), text);
  ASSERT_EQ(recorder.calls.size(), 2u);
  const Call& error = recorder.calls[1];
  EXPECT_EQ(error.id, CORVENNA_BRENNIC_EVENT_ERROR);
  EXPECT_EQ(error.count, 2);
  EXPECT_EQ(error.slots[0], 5u);
  EXPECT_EQ(error.text1, text);
  EXPECT_TRUE(pthread_equal(error.thread, pthread_self()));

  // The text is set now: a second failure is returned as it is.
  EXPECT_EQ(Fire(front, CacheEvent(CORVENNA_BRENNIC_EVENT_READ_DATA), v), 5);
  // Two calls from the first failure and one from the second, which raised no Error event.
  EXPECT_EQ(recorder.calls.size(), 3u);
}

TEST_F(CacheFrame, EachEventsNameIsTheOneItsErrorTextCarries) {
  recorder.verdict = [](int id) { return id == CORVENNA_BRENNIC_EVENT_ERROR ? 0 : 9; };
  for (const EventSchema& e : kCacheEvents) {
    if (e.id == CORVENNA_BRENNIC_EVENT_ERROR) continue;
    // Without this the text of the previous event would still be set, and a failure with a text
    // present raises no Error event, so the second call would be missing.
    core.ClearEventError();
    recorder.calls.clear();
    Values v;
    EXPECT_EQ(Fire(front, e, v), 9) << e.name;
    ASSERT_EQ(recorder.calls.size(), 2u) << e.name;
    EXPECT_EQ(recorder.calls[1].text1,
              std::string("An unhandled error occurred in the ") + e.name + " event handler");
  }
}

TEST_F(CacheFrame, AFailingErrorHandlerIsReportedWithoutAnotherErrorEvent) {
  recorder.verdict = [](int) { return 1; };
  int code = 9;
  char text[] = "boom";
  char* description = text;
  // The failure of the Error handler itself replaces code 9 and "boom" with its own code 1 and the
  // standard text. It raises no Error event, which would otherwise fail in turn without end.
  core.Fire<CORVENNA_BRENNIC_EVENT_ERROR>(code, description);
  EXPECT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(core.GetEventErrorCode(), 1);
  EXPECT_STREQ(core.GetEventError(), "An unhandled error occurred in the Error event handler");
}

TEST_F(CacheFrame, AHandlerThatSetsItsOwnEventErrorKeepsItAndRaisesNoError) {
  // The handler stores its text before it returns 7, so the front finds a text already there and
  // leaves it alone.
  recorder.verdict = [this](int) {
    front.SetEventErrorAndCode(7, "mine");
    return 7;
  };
  Values v;
  EXPECT_EQ(Fire(front, CacheEvent(CORVENNA_BRENNIC_EVENT_WRITE_DATA), v), 7);
  EXPECT_EQ(recorder.calls.size(), 1u);
  EXPECT_STREQ(core.GetEventError(), "mine");
}

TEST_F(CacheFrame, RequestsCarryTheirValuesInTheSlotsAndIgnoreTheErrorStep) {
  recorder.answer = [](int id, int, void** slots) {
    // Unlike a 64-bit slot of the table's events, this one holds the value itself, so the answer
    // replaces the slot.
    if (id == 2000) slots[0] = reinterpret_cast<void*>(77);
    if (id == 2001) slots[2] = reinterpret_cast<void*>(0x99);
  };
  recorder.verdict = [](int id) { return id == 2002 ? 3 : 0; };
  int64_t value = -5;
  EXPECT_EQ(core.FireRequest2000(value), 0);
  EXPECT_EQ(value, 77);
  void* pointer = nullptr;
  EXPECT_EQ(core.FireRequest2001(11, 22, pointer), 0);
  EXPECT_EQ(pointer, reinterpret_cast<void*>(0x99));
  EXPECT_EQ(core.FireRequest2002(reinterpret_cast<void*>(0x42)), 3);
  // The 3 from request 2002 reached the caller, but no event error was stored and, as the three
  // calls below show, no Error event was raised.
  EXPECT_EQ(core.GetEventErrorCode(), 0);
  ASSERT_EQ(recorder.calls.size(), 3u);
  // Each request has one zero slot after its values.
  EXPECT_EQ(recorder.calls[0].slots, std::vector<uint64_t>({static_cast<uint64_t>(-5), 0}));
  EXPECT_EQ(recorder.calls[1].slots, std::vector<uint64_t>({11, 22, 0, 0}));
  EXPECT_EQ(recorder.calls[2].slots, std::vector<uint64_t>({0x42, 0}));
}

TEST_F(CacheFrame, PlatformRequestCopiesTheItemsItAskedForAndLetsTheHandlerRelease) {
  static char answer0[] = "supplied text";
  static char answer1[] = "abcdef";
  static char untouched[] = "not asked";
  recorder.answer = [](int id, int count, void** slots) {
    // The release calls arrive with count 2 and a single item in slot 1, so only the asking call
    // may be answered as an array.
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
  int code = 12, count = 4;
  EXPECT_EQ(front.FirePlatformRequest(code, count, items, sizes), 0);
  EXPECT_STREQ(static_cast<char*>(items[0]), "supplied text");
  EXPECT_NE(items[0], answer0);
  // The copy ends after the three bytes given, with a NUL of its own, although the source goes on
  // with "def".
  EXPECT_EQ(std::string(static_cast<char*>(items[1])), "abc");
  // Asked for with size -1 but not answered: it stays null and needs no release.
  EXPECT_EQ(items[2], nullptr);
  EXPECT_EQ(items[3], untouched);
  EXPECT_EQ(items[4], reinterpret_cast<void*>(0xdead));

  // One call asks and one releases for each of the two copied items; the item that was not copied
  // is not released.
  ASSERT_EQ(recorder.calls.size(), 3u);
  EXPECT_EQ(recorder.calls[0].id, 2004);
  EXPECT_EQ(recorder.calls[0].slots[0], 12u);
  EXPECT_EQ(recorder.calls[0].byteCounts, std::vector<int>({0, 4, 4, 0}));
  for (int k : {1, 2}) {
    EXPECT_EQ(recorder.calls[k].count, 2);
    EXPECT_TRUE(recorder.calls[k].nullByteCounts);
    EXPECT_EQ(recorder.calls[k].slots[0], 2000u);
  }
  EXPECT_EQ(recorder.calls[1].slots[1], reinterpret_cast<uint64_t>(answer0));
  EXPECT_EQ(recorder.calls[2].slots[1], reinterpret_cast<uint64_t>(answer1));

  // A failing handler goes through the error step under its own name.
  recorder.calls.clear();
  recorder.answer = nullptr;
  recorder.verdict = [](int id) { return id == 2004 ? 4 : 0; };
  count = 0;
  EXPECT_EQ(front.FirePlatformRequest(code, count, nullptr, nullptr), 4);
  ASSERT_EQ(recorder.calls.size(), 2u) << "count 0: one call, then Error";
  EXPECT_EQ(recorder.calls[1].text1,
            "An unhandled error occurred in the PlatformRequest event handler");
}

TEST_F(CacheFrame, ThreadNotificationReportsUsablePerThreadStorage) {
  EXPECT_EQ(front.OnThreadStart(), 0);
  // The facade serves as both interfaces. The casts matter because a base part of an object may
  // lie at another address than the object itself.
  EXPECT_EQ(core.GetThreadNotify(), static_cast<ThreadNotify*>(&front));
  EXPECT_EQ(core.GetEventSink(), static_cast<EventSink*>(&front));
}

}  // namespace
}  // namespace corvenna
