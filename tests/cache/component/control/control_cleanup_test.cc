// Deletions by the control task: under the storage size limit (least
// recently used first, until the bytes in use are within it), by an
// explicit cleanup request, and by a file's purge-after time. Pinned, open
// and orphan files always stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cache/component/control/control_fixture.h"

namespace corvenna {
namespace control_test {
namespace {

constexpr int64_t kLimitMiB = 8;

class CacheCleanupLimit : public ControlTest {
 protected:
  // Closed files used a minute apart in an order that is not the table's;
  // the three used first are kept pinned, open and orphan.
  void MakeFiles(int count) {
    count_ = count;
    for (int k = 0; k < count; k++) {
      std::string id = Used(k);
      if (k == 2) {
        ASSERT_NE(AddOrphan(id, kMiB), nullptr);
      } else {
        CacheFile* file = AddClosed(id, kMiB);
        ASSERT_NE(file, nullptr);
        if (k == 0) {
          ASSERT_EQ(file->SetPinned(1), 0);
        }
      }
      clock_.AdvanceSeconds(60);
    }
  }
  // The file used k-th.
  std::string Used(int k) const {
    int i = k * 7 % count_;
    return (i < 10 ? "f0" : "f") + std::to_string(i);
  }
  std::vector<std::string> Purged() {
    std::vector<std::string> ids;
    for (const HookCall& call : log_.Purges()) ids.push_back(call.fileId);
    return ids;
  }

  int count_ = 1;
  bool limited_ = false;
};

TEST_F(CacheCleanupLimit, LeastRecentlyUsedGoUntilTheUsedBytesAreWithinTheLimit) {
  Start([this](CacheObject& cache) {
    cache.SetStorageSizeLimitEnabled(limited_ ? 1 : 0);
    cache.SetStorageSizeLimit(kLimitMiB);
  });
  MakeFiles(20);
  ASSERT_GT(UsedBytes(cache()), 20 * kMiB);
  // A storage that keeps its size when files go: only the bytes in use
  // come down.
  ASSERT_EQ(cache().GetVault()->SetMinimumSize(40 * kMiB), 0);
  limited_ = true;
  ASSERT_EQ(cache_->Reopen(), 0);
  // The round that would take it comes a second after the open.
  CacheFile* open = Find(Used(1));
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(open->Open(nullptr), 0);

  ASSERT_TRUE(WaitUntil([&] { return UsedBytes(cache()) <= kLimitMiB * kMiB; }));
  ASSERT_TRUE(WaitForRounds(2));
  std::vector<std::string> purged = Purged();
  // Oldest first, skipping the pinned, open and orphan files.
  ASSERT_FALSE(purged.empty());
  for (size_t i = 0; i < purged.size(); i++) EXPECT_EQ(purged[i], Used(static_cast<int>(i) + 3));
  // Each went while the storage was over the limit; the first one within
  // it ended the deletions.
  for (const HookCall& call : log_.Purges()) EXPECT_GT(call.usedBytes, kLimitMiB * kMiB);
  EXPECT_LE(UsedBytes(cache()), kLimitMiB * kMiB);
  for (int k = 0; k < 20; k++) {
    bool deleted = k >= 3 && k < 3 + static_cast<int>(purged.size());
    EXPECT_EQ(InTable(Used(k)), !deleted) << Used(k);
  }
  EXPECT_LT(purged.size(), 17u);
  EXPECT_EQ(open->Close(CacheFile::kCloseAtOnce, 1), 0);
}

// Without the limit the same storage keeps every file.
TEST_F(CacheCleanupLimit, NoLimitDeletesNothing) {
  Start([](CacheObject& cache) {
    cache.SetStorageSizeLimitEnabled(0);
    cache.SetStorageSizeLimit(kLimitMiB);
  });
  MakeFiles(12);
  ASSERT_EQ(cache_->Reopen(), 0);
  ASSERT_TRUE(WaitForRounds(2));
  EXPECT_TRUE(Purged().empty());
  for (int k = 0; k < 12; k++) EXPECT_TRUE(InTable(Used(k))) << Used(k);
}

TEST_F(CacheCleanupLimit, CleanupRequestOfZeroDeletesEveryClosedFileOnePerRound) {
  Start();
  MakeFiles(8);
  CacheFile* open = Find(Used(1));
  ASSERT_EQ(open->Open(nullptr), 0);
  ASSERT_TRUE(WaitForRounds(1));
  ASSERT_EQ(cache().RequestCleanup(0), 0);
  ASSERT_TRUE(WaitUntil([&] { return log_.endCleanups.load() == 1; }));
  ASSERT_TRUE(WaitForRounds(2));
  EXPECT_EQ(log_.startCleanups.load(), 1);
  EXPECT_EQ(log_.endCleanups.load(), 1);
  EXPECT_EQ(cache().GetCleanupRequest(), -1);
  std::vector<HookCall> purges = log_.Purges();
  ASSERT_EQ(purges.size(), 5u);
  std::vector<std::string> expected;
  for (int k = 3; k < 8; k++) expected.push_back(Used(k));
  std::sort(expected.begin(), expected.end());
  // In table order: a cleanup takes every file it finds.
  EXPECT_EQ(Purged(), expected);
  for (size_t i = 1; i < purges.size(); i++) {
    // The next round comes at once after a deletion.
    EXPECT_EQ(purges[i].round, purges[i - 1].round + 1);
    EXPECT_LT(purges[i].at - purges[i - 1].at, 800ms);
  }
  for (int k = 0; k < 3; k++) EXPECT_TRUE(InTable(Used(k))) << Used(k);
  for (int k = 3; k < 8; k++) EXPECT_FALSE(InTable(Used(k))) << Used(k);
  EXPECT_EQ(open->Close(CacheFile::kCloseAtOnce, 1), 0);
}

// A cleanup cancelled while it runs still ends with EndCleanup, and the
// next request starts a new one.
TEST_F(CacheCleanupLimit, CancelledCleanupEndsAndANewOneStarts) {
  Start();
  for (int i = 0; i < 4; i++) ASSERT_NE(AddClosed("c" + std::to_string(i), kMiB), nullptr);
  log_.cancelCleanupOnPurge = true;
  ASSERT_EQ(cache().RequestCleanup(0), 0);
  ASSERT_TRUE(WaitUntil([&] { return log_.endCleanups.load() == 1; }));
  ASSERT_TRUE(WaitForRounds(2));
  EXPECT_EQ(log_.startCleanups.load(), 1);
  EXPECT_EQ(log_.endCleanups.load(), 1);
  EXPECT_EQ(Purged(), std::vector<std::string>{"c0"});
  ASSERT_EQ(cache().RequestCleanup(0), 0);
  ASSERT_TRUE(WaitUntil([&] { return log_.endCleanups.load() == 2; }));
  EXPECT_EQ(log_.startCleanups.load(), 2);
  EXPECT_EQ(Purged(), (std::vector<std::string>{"c0", "c1", "c2", "c3"}));
}

// A file whose deletion the application postpones stays; the cleanup goes
// on with the others.
TEST_F(CacheCleanupLimit, PostponedFileStaysAndTheCleanupGoesOn) {
  Start();
  for (int i = 0; i < 3; i++) ASSERT_NE(AddClosed("p" + std::to_string(i), kMiB), nullptr);
  log_.purgeDelayOnce = 60;
  ASSERT_EQ(cache().RequestCleanup(0), 0);
  ASSERT_TRUE(WaitUntil([&] { return log_.endCleanups.load() == 1; }));
  EXPECT_EQ(Purged(), (std::vector<std::string>{"p0", "p1", "p2"}));
  EXPECT_TRUE(InTable("p0"));
  EXPECT_FALSE(InTable("p1"));
  EXPECT_FALSE(InTable("p2"));
  EXPECT_EQ(Find("p0")->GetNextPurgeTime(), clock_.UnixSeconds() + 60);
  EXPECT_EQ(log_.startCleanups.load(), 1);
}

// The control task does not hold the file while BeforePurge runs, so a
// handler that deletes it does not wait for the task.
TEST_F(CacheCleanupLimit, BeforePurgeHandlerMayDeleteTheFile) {
  Start();
  for (int i = 0; i < 2; i++) ASSERT_NE(AddClosed("d" + std::to_string(i), kMiB), nullptr);
  log_.deleteOnPurge = true;
  ASSERT_EQ(cache().RequestCleanup(0), 0);
  ASSERT_TRUE(WaitUntil([&] { return log_.endCleanups.load() == 1; }));
  EXPECT_EQ(Purged(), (std::vector<std::string>{"d0", "d1"}));
  EXPECT_FALSE(InTable("d0"));
  EXPECT_FALSE(InTable("d1"));
  EXPECT_EQ(cache_->Close(), 0);
}

// A file that an operation holds is passed over: it is being worked on.
TEST_F(CacheCleanupLimit, HeldFileIsNotDeleted) {
  Start();
  for (int i = 0; i < 3; i++) ASSERT_NE(AddClosed("h" + std::to_string(i), kMiB), nullptr);
  {
    CacheFileRef held = cache().LookupFile("h1");
    ASSERT_TRUE(held);
    ASSERT_EQ(cache().RequestCleanup(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return log_.endCleanups.load() == 1; }));
    EXPECT_EQ(Purged(), (std::vector<std::string>{"h0", "h2"}));
    EXPECT_TRUE(InTable("h1"));
  }
  ASSERT_EQ(cache().RequestCleanup(0), 0);
  ASSERT_TRUE(WaitUntil([&] { return log_.endCleanups.load() == 2; }));
  EXPECT_FALSE(InTable("h1"));
}

// A request of n hours takes the files unused for n hours or more.
TEST_F(CacheCleanupLimit, CleanupRequestInHoursTakesOnlyOlderFiles) {
  Start();
  ASSERT_NE(AddClosed("old", kMiB), nullptr);
  clock_.AdvanceSeconds(2 * 3600);
  ASSERT_NE(AddClosed("recent", kMiB), nullptr);
  clock_.AdvanceSeconds(3600 - 1);
  ASSERT_EQ(cache().RequestCleanup(2), 0);
  ASSERT_TRUE(WaitUntil([&] { return log_.endCleanups.load() == 1; }));
  EXPECT_EQ(Purged(), std::vector<std::string>{"old"});
  EXPECT_FALSE(InTable("old"));
  EXPECT_TRUE(InTable("recent"));
}

// Closed with purge mode 0, a file goes once its purge delay has passed.
TEST_F(CacheCleanupLimit, PurgeAfterTimeDeletesTheFile) {
  Start([](CacheObject& cache) { cache.SetPurgeDelay(30); });
  CacheFile* file = OpenRead("delayed", kMiB);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 0), 0);
  clock_.AdvanceSeconds(30);
  ASSERT_TRUE(WaitForRounds(2));
  EXPECT_TRUE(InTable("delayed"));
  clock_.AdvanceSeconds(1);
  ASSERT_TRUE(WaitUntil([&] { return !InTable("delayed"); }));
  EXPECT_EQ(Purged(), std::vector<std::string>{"delayed"});
}

// A BeforePurge delay keeps the file until the delay has passed.
TEST_F(CacheCleanupLimit, BeforePurgeDelayPostponesTheDeletion) {
  Start([](CacheObject& cache) { cache.SetPurgeDelay(30); });
  CacheFile* file = OpenRead("delayed", kMiB);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 0), 0);
  log_.purgeDelay = 100;
  clock_.AdvanceSeconds(31);
  ASSERT_TRUE(WaitUntil([&] { return Purged().size() == 1; }));
  EXPECT_EQ(file->GetNextPurgeTime(), clock_.UnixSeconds() + 100);
  log_.purgeDelay = 0;
  clock_.AdvanceSeconds(99);
  ASSERT_TRUE(WaitForRounds(2));
  EXPECT_TRUE(InTable("delayed"));
  EXPECT_EQ(Purged().size(), 1u);
  clock_.AdvanceSeconds(2);
  ASSERT_TRUE(WaitUntil([&] { return !InTable("delayed"); }));
  EXPECT_EQ(Purged().size(), 2u);
}

}  // namespace
}  // namespace control_test
}  // namespace corvenna
