/*
 * Tests how a CancellationSource, its tokens and its wait event agree. Cancel changes the source's
 * state and sets its event; tokens report that state and hand out the same event. A token made
 * without a source uses the shared source that is never cancelled, so its callers always get an
 * event to wait on.
 */
#include "foundation/sync/cancellation.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvenna {
namespace {

TEST(CancellationTest, TokenWithoutSourceIsBoundToTheNeverCancelledSource) {
  CancellationToken token(nullptr);
  EXPECT_FALSE(token.IsCancellationRequested());
  ManualResetEvent* event = token.GetWaitEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event, CancellationSource::GetStaticSource(false)->GetWaitEvent());
  // Wait(0) polls without blocking: 0 means the event is not set, 1 means it is.
  EXPECT_EQ(event->Wait(0), 0);
  EXPECT_FALSE(token.IsCancellationRequested());
}

// A task's token is read by its function on a worker while other threads may
// ask it too; the first ask of a token without a source must not race.
TEST(CancellationTest, ThreadsSharingATokenWithoutSourceGetTheSameEvent) {
  CancellationToken token(nullptr);
  ManualResetEvent* seen[2] = {};
  std::thread a([&] { seen[0] = token.GetWaitEvent(); });
  std::thread b([&] { seen[1] = token.GetWaitEvent(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], CancellationSource::GetStaticSource(false)->GetWaitEvent());
  EXPECT_EQ(seen[1], seen[0]);
}

TEST(CancellationTest, CancelSetsTheEventOnceAndForAll) {
  CancellationSource source;
  CancellationToken token = source.GetToken();
  EXPECT_FALSE(token.IsCancellationRequested());
  EXPECT_EQ(token.GetWaitEvent()->Wait(0), 0);
  source.Cancel();
  // A second Cancel is harmless and leaves both the state and the event set.
  source.Cancel();
  EXPECT_TRUE(source.IsCancellationRequested());
  EXPECT_TRUE(token.IsCancellationRequested());
  EXPECT_EQ(token.GetWaitEvent()->Wait(0), 1);
}

TEST(CancellationTest, PresetsGiveTheTwoStaticKinds) {
  // Preset 0 makes a source that ignores Cancel, and preset 1 below makes one that is cancelled
  // from the start.
  CancellationSource never(0);
  never.Cancel();
  EXPECT_FALSE(never.IsCancellationRequested());
  EXPECT_FALSE(never.GetToken().IsCancellationRequested());
  EXPECT_EQ(never.GetWaitEvent()->Wait(0), 0);

  // A source that starts cancelled must not leave its waiters blocked.
  CancellationSource cancelled(1);
  EXPECT_TRUE(cancelled.IsCancellationRequested());
  EXPECT_EQ(cancelled.GetWaitEvent()->Wait(0), 1);
  CancellationSource* shared = CancellationSource::GetStaticSource(true);
  EXPECT_TRUE(shared->IsCancellationRequested());
  EXPECT_EQ(shared->GetWaitEvent()->Wait(0), 1);
}

TEST(CancellationTest, TokensTakeConsecutiveIdsWhateverTheirSource) {
  CancellationSource a, b;
  CancellationToken first = a.GetToken();
  CancellationToken* second = b.NewToken();
  CancellationToken third(nullptr);
  // A copy keeps the id of its original and uses up no new one, so only the three tokens made
  // above count.
  CancellationToken copy = first;
  EXPECT_EQ(second->id(), first.id() + 1);
  EXPECT_EQ(third.id(), first.id() + 2);
  EXPECT_EQ(copy.id(), first.id());
  EXPECT_GE(first.id(), 1u);
  delete second;
}

TEST(CancellationTest, CancelWakesAThreadWaitingWithoutLimit) {
  CancellationSource source;
  CancellationToken* token = source.NewToken();
  int woke = -1;
  std::thread waiter([&] { woke = token->GetWaitEvent()->Wait(-1); });
  // Gives the waiter time to block. Should it start late, Wait still returns 1, because the event
  // stays set.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  source.Cancel();
  waiter.join();
  EXPECT_EQ(woke, 1);
  delete token;
}

TEST(CancellationTest, ConcurrentCancelsAndReadsAgree) {
  for (int round = 0; round < 20; round++) {
    CancellationSource source;
    CancellationToken token = source.GetToken();
    std::thread a([&] { source.Cancel(); });
    std::thread b([&] { source.Cancel(); });
    // Written by the reader thread and read only after its join, so it needs no lock.
    bool seen_before_event = false;
    std::thread reader([&] {
      while (!token.IsCancellationRequested()) std::this_thread::yield();
      // Once the state reports cancellation the waiters are (being) released.
      seen_before_event = token.GetWaitEvent()->Wait(5000) == 0;
    });
    // All three threads use this round's source, so they must be joined before it goes out of
    // scope.
    a.join();
    b.join();
    reader.join();
    EXPECT_FALSE(seen_before_event);
    EXPECT_EQ(source.GetWaitEvent()->Wait(0), 1);
  }
}

}  // namespace
}  // namespace corvenna
