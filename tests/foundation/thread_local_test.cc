#include "foundation/containers/thread_local.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace corvenna {
namespace {

struct Counted {
  static inline int live = 0;
  explicit Counted(int v) : value(v) { ++live; }
  ~Counted() { --live; }
  int value;
};

TEST(ThreadLocalTest, UnsetValueReadsZeroAndSetValueReadsBack) {
  ThreadLocal<int> number;
  ThreadLocal<Counted*> object;
  ASSERT_TRUE(number.IsInitialized());
  EXPECT_EQ(static_cast<int>(number), 0);
  EXPECT_EQ(static_cast<Counted*>(object), nullptr);

  EXPECT_EQ(number = 7, 7);
  EXPECT_EQ(number.Get(), 7);
  EXPECT_EQ(object.Set(new Counted(1)), 0);
  EXPECT_EQ(object.Get()->value, 1);
}

TEST(ThreadLocalTest, StoringOverAPointerReleasesTheOldOneOnly) {
  Counted::live = 0;
  {
    ThreadLocal<Counted*> object;
    Counted* first = new Counted(1);
    object = first;
    object = first;  // the same pointer again stays alive
    EXPECT_EQ(Counted::live, 1);
    object = new Counted(2);
    EXPECT_EQ(Counted::live, 1);
    EXPECT_EQ(object.Get()->value, 2);
    object = nullptr;
    EXPECT_EQ(Counted::live, 0);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(ThreadLocalTest, DestroyingReleasesThroughTheHook) {
  Counted::live = 0;
  {
    ThreadLocal<Counted*> object;
    object = new Counted(3);
  }
  EXPECT_EQ(Counted::live, 0);

  static int released = 0;
  released = 0;
  {
    PerThreadValue<int> number;
    number.SetReleaseHook(&released, [](void* context, void* address) {
      *static_cast<int*>(context) += *static_cast<int*>(address);
    });
    number.Set(5);
    number.Set(5);  // unchanged: nothing released
  }
  EXPECT_EQ(released, 5);
}

// A value dropped at a thread's end may own a per-thread value registered
// before it, whose destruction unregisters it mid-walk; the values
// registered after it must still drop that thread's entries.
TEST(ThreadLocalTest, ThreadEndReachesEveryValueWhenADropDestroysAnEarlierOne) {
  struct Holder {
    explicit Holder(ThreadLocal<int>* owned) : owned(owned) {}
    ~Holder() { delete owned; }
    ThreadLocal<int>* owned;
  };
  auto* earlier = new ThreadLocal<int>;
  ThreadLocal<Holder*> holder;
  static int dropped = 0;
  dropped = 0;
  PerThreadValue<int> later;
  later.SetReleaseHook(nullptr, [](void*, void*) { ++dropped; });
  std::thread([&] {
    *earlier = 1;
    holder = new Holder(earlier);
    later.Set(2);
  }).join();
  EXPECT_EQ(dropped, 1);
}

// Once the key is gone (library unload), nothing more is stored, and the
// assignment still yields its value.
TEST(ThreadLocalDeathTest, AfterKeyDeletionSetRefusesAndGetReadsZero) {
  EXPECT_EXIT(
      {
        ThreadLocal<int> number;
        number = 4;
        ThreadLocalStaticsDestroy();
        ThreadLocal<int> later;
        bool refused = !later.IsInitialized() && later.Set(1) == -1 && later.Get() == 0 &&
                       (later = 9) == 9 && later.Get() == 0 && number.Set(5) == -1;
        std::exit(refused ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvenna
