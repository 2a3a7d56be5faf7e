// The event frame, driven through the core's event slots with a recording
// event function and no mount: slot packing per type, which answers come
// back, and the rule for handlers that fail.
#include <pthread.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvenna.h"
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

struct EventCase {
  const char* name;
  int id;
  // Slot kinds: t text, h handle or buffer, i int, l int64; upper case for
  // the parameters that come back.
  const char* kinds;
  std::function<void(FuseCore&, Values&)> fire;
};

const EventCase kEvents[] = {
    {"Access", 1, "tiI", [](FuseCore& c, Values& v) { c.FireAccess(v.t[0], v.i[1], v.i[2]); }},
    {"Chmod", 2, "thiI",
     [](FuseCore& c, Values& v) { c.FireChmod(v.t[0], v.h[1], v.i[2], v.i[3]); }},
    {"Chown", 3, "thiiI",
     [](FuseCore& c, Values& v) { c.FireChown(v.t[0], v.h[1], v.i[2], v.i[3], v.i[4]); }},
    {"CopyFileRange", 4, "thlthlliI",
     [](FuseCore& c, Values& v) {
       c.FireCopyFileRange(v.t[0], v.h[1], v.l[2], v.t[3], v.h[4], v.l[5], v.l[6], v.i[7], v.i[8]);
     }},
    {"Create", 5, "tiHI",
     [](FuseCore& c, Values& v) { c.FireCreate(v.t[0], v.i[1], v.h[2], v.i[3]); }},
    {"Destroy", 6, "", [](FuseCore& c, Values&) { c.FireDestroy(); }},
    {"Error", 7, "it", [](FuseCore& c, Values& v) { c.FireError(v.i[0], v.t[1]); }},
    {"FAllocate", 8, "thillI",
     [](FuseCore& c, Values& v) {
       c.FireFAllocate(v.t[0], v.h[1], v.i[2], v.l[3], v.l[4], v.i[5]);
     }},
    {"Flush", 9, "thI", [](FuseCore& c, Values& v) { c.FireFlush(v.t[0], v.h[1], v.i[2]); }},
    {"FSync", 10, "thiI",
     [](FuseCore& c, Values& v) { c.FireFSync(v.t[0], v.h[1], v.i[2], v.i[3]); }},
    {"GetAttr", 11, "thLIIIILLLLI",
     [](FuseCore& c, Values& v) {
       c.FireGetAttr(v.t[0], v.h[1], v.l[2], v.i[3], v.i[4], v.i[5], v.i[6], v.l[7], v.l[8], v.l[9],
                     v.l[10], v.i[11]);
     }},
    {"Init", 12, "I", [](FuseCore& c, Values& v) { c.FireInit(v.i[0]); }},
    {"Lock", 13, "thILLilII",
     [](FuseCore& c, Values& v) {
       c.FireLock(v.t[0], v.h[1], v.i[2], v.l[3], v.l[4], v.i[5], v.l[6], v.i[7], v.i[8]);
     }},
    {"MkDir", 14, "tiI", [](FuseCore& c, Values& v) { c.FireMkDir(v.t[0], v.i[1], v.i[2]); }},
    {"Open", 15, "tiIIIHI",
     [](FuseCore& c, Values& v) {
       c.FireOpen(v.t[0], v.i[1], v.i[2], v.i[3], v.i[4], v.h[5], v.i[6]);
     }},
    {"Read", 16, "thhllI",
     [](FuseCore& c, Values& v) { c.FireRead(v.t[0], v.h[1], v.h[2], v.l[3], v.l[4], v.i[5]); }},
    {"ReadDir", 17, "tlI", [](FuseCore& c, Values& v) { c.FireReadDir(v.t[0], v.l[1], v.i[2]); }},
    {"Release", 18, "thiI",
     [](FuseCore& c, Values& v) { c.FireRelease(v.t[0], v.h[1], v.i[2], v.i[3]); }},
    {"Rename", 19, "ttiI",
     [](FuseCore& c, Values& v) { c.FireRename(v.t[0], v.t[1], v.i[2], v.i[3]); }},
    {"RmDir", 20, "tI", [](FuseCore& c, Values& v) { c.FireRmDir(v.t[0], v.i[1]); }},
    {"StatFS", 21, "tLLLLLLII",
     [](FuseCore& c, Values& v) {
       c.FireStatFS(v.t[0], v.l[1], v.l[2], v.l[3], v.l[4], v.l[5], v.l[6], v.i[7], v.i[8]);
     }},
    {"Truncate", 22, "thlI",
     [](FuseCore& c, Values& v) { c.FireTruncate(v.t[0], v.h[1], v.l[2], v.i[3]); }},
    {"Unlink", 23, "tI", [](FuseCore& c, Values& v) { c.FireUnlink(v.t[0], v.i[1]); }},
    {"Utimens", 24, "thllI",
     [](FuseCore& c, Values& v) { c.FireUtimens(v.t[0], v.h[1], v.l[2], v.l[3], v.i[4]); }},
    {"Write", 25, "thilhlI",
     [](FuseCore& c, Values& v) {
       c.FireWrite(v.t[0], v.h[1], v.i[2], v.l[3], v.h[4], v.l[5], v.i[6]);
     }},
};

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
    for (const EventCase& e : kEvents) {
      if (e.id != id) continue;
      for (int k = 0; e.kinds[k]; ++k) {
        switch (e.kinds[k]) {
          case 'i':
          case 'I':
            slots[k] = reinterpret_cast<void*>(IntAnswer(k));
            break;
          case 'l':
          case 'L':
            *static_cast<int64_t*>(slots[k]) = Int64Answer(k);
            break;
          case 'h':
          case 'H':
            slots[k] = HandleAnswer(k);
            break;
        }
      }
    }
  };
  for (const EventCase& e : kEvents) {
    SCOPED_TRACE(e.name);
    recorder.calls.clear();
    Values v;
    const Values inputs;
    e.fire(core, v);
    ASSERT_EQ(recorder.calls.size(), 1u);
    const Call& call = recorder.calls[0];
    const int n = static_cast<int>(strlen(e.kinds));
    EXPECT_EQ(call.id, e.id);
    EXPECT_EQ(call.count, n);
    ASSERT_EQ(call.slots.size(), static_cast<size_t>(2 * n + 1));
    EXPECT_EQ(call.byteCounts, std::vector<int>(n + 1, 0));
    for (int k = n; k <= 2 * n; ++k) EXPECT_EQ(call.slots[k], 0u) << "spare slot " << k;
    for (int k = 0; k < n; ++k) {
      SCOPED_TRACE("slot " + std::to_string(k));
      const uint64_t slot = call.slots[k];
      switch (e.kinds[k]) {
        case 't':
          EXPECT_STREQ(reinterpret_cast<const char*>(slot), inputs.texts[k]);
          break;
        case 'h':
          EXPECT_EQ(slot, reinterpret_cast<uint64_t>(inputs.h[k]));
          EXPECT_EQ(v.h[k], inputs.h[k]) << "an input handle came back";
          break;
        case 'H':
          EXPECT_EQ(slot, reinterpret_cast<uint64_t>(inputs.h[k]));
          EXPECT_EQ(v.h[k], HandleAnswer(k));
          break;
        case 'i':
          EXPECT_EQ(slot, static_cast<uint64_t>(static_cast<int64_t>(inputs.i[k])));
          EXPECT_EQ(v.i[k], inputs.i[k]) << "an input int came back";
          break;
        case 'I':
          EXPECT_EQ(slot, static_cast<uint64_t>(static_cast<int64_t>(inputs.i[k])));
          EXPECT_EQ(v.i[k], static_cast<int>(100 + k));
          break;
        case 'l':
          // The core's own copy: the answer written through it stays there.
          EXPECT_NE(slot, 0u);
          EXPECT_EQ(v.l[k], inputs.l[k]) << "an input int64 came back";
          break;
        case 'L':
          EXPECT_EQ(slot, reinterpret_cast<uint64_t>(&v.l[k]));
          EXPECT_EQ(v.l[k], Int64Answer(k));
          break;
      }
    }
  }
}

TEST_F(FrameTest, AnInt64InputArrivesAsThePointerToItsValue) {
  int64_t seen = 0;
  recorder.answer = [&](int, int, void** slots) { seen = *static_cast<int64_t*>(slots[4]); };
  char path[] = "/f";
  char buffer[8];
  int result = 0;
  core.FireRead(path, nullptr, buffer, 100, 4096, result);
  EXPECT_EQ(seen, 4096);
}

TEST_F(FrameTest, AHandlerMayPointAnInt64SlotAtAVariableOfItsOwn) {
  static int64_t own = 123456789012345;
  recorder.answer = [](int, int, void** slots) { slots[7] = &own; };
  char path[] = "/f";
  int64_t ino = 0, size = 0, at = 0, mt = 0, ct = 0;
  int mode = 0, uid = 0, gid = 0, links = 0, result = 0;
  core.FireGetAttr(path, nullptr, ino, mode, uid, gid, links, size, at, mt, ct, result);
  EXPECT_EQ(size, own);
}

TEST(FrameWithoutEventFunction, EveryEventReturnsZeroAndChangesNothing) {
  FuseFacade front(nullptr, nullptr, nullptr, 0);
  for (const EventCase& e : kEvents) {
    SCOPED_TRACE(e.name);
    Values v;
    const Values inputs;
    e.fire(front.core(), v);
    EXPECT_EQ(memcmp(v.i, inputs.i, sizeof(v.i)), 0);
    EXPECT_EQ(memcmp(v.l, inputs.l, sizeof(v.l)), 0);
    EXPECT_EQ(memcmp(v.h, inputs.h, sizeof(v.h)), 0);
  }
}

TEST_F(FrameTest, AFailingHandlerWithoutATextGetsTheStandardTextAndOneErrorEvent) {
  recorder.verdict = [](int id) { return id == CORVENNA_FUSE_EVENT_ACCESS ? 5 : 0; };
  char path[] = "/f";
  int result = 0;
  EXPECT_EQ(core.FireAccess(path, 0, result), 5);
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
  EXPECT_EQ(core.FireAccess(path, 0, result), 5);
  EXPECT_EQ(recorder.calls.size(), 3u);
}

TEST_F(FrameTest, AFailingErrorHandlerIsReportedWithoutAnotherErrorEvent) {
  recorder.verdict = [](int) { return 1; };
  EXPECT_EQ(core.FireError(9, "boom"), 1);
  EXPECT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(core.GetEventErrorCode(), 1);
  EXPECT_STREQ(core.GetEventError(), "An unhandled error occurred in the Error event handler");
}

TEST_F(FrameTest, AHandlerThatSetsItsOwnEventErrorKeepsItAndRaisesNoError) {
  recorder.verdict = [this](int) {
    front.SetEventErrorAndCode(7, "mine");
    return 7;
  };
  char path[] = "/f";
  int result = 0;
  EXPECT_EQ(core.FireUnlink(path, result), 7);
  EXPECT_EQ(recorder.calls.size(), 1u);
  EXPECT_STREQ(core.GetEventError(), "mine");
}

TEST_F(FrameTest, AResultAnsweredWithSuccessIsNoEventError) {
  recorder.answer = [](int, int, void** slots) { slots[2] = reinterpret_cast<void*>(-2); };
  char path[] = "/f";
  int result = 0;
  EXPECT_EQ(core.FireAccess(path, 0, result), 0);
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
