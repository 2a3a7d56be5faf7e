// Enumeration by state, the contents summary and the statistics over a
// cache holding one file in each state.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "foundation/base/result_codes.h"
#include "tests/cache/component/contents/contents_fixture.h"

namespace corvenna {
namespace {

using Ids = std::set<std::string>;

class FileStates : public ContentsFixture {
 protected:
  // Only "changed" stays open; the other four are closed when this returns. The sizes differ so
  // that a wrong sum in the statistics points to the file that caused it.
  void AddOneOfEach() {
    AddOpenChanged("changed", 7000);
    AddUnchanged("unchanged", 100000);
    AddLocal("local", 3000);
    AddOrphan("orphan", 5000);
    AddPinned("pinned", 2000);
  }

  Ids Enumerate(int flags) {
    // The pointer starts out non-null so that a null afterwards proves that EnumerateFiles wrote
    // it. The value must never be dereferenced.
    OwningList<LiteString*>* list = reinterpret_cast<OwningList<LiteString*>*>(1);
    EXPECT_EQ(cache().EnumerateFiles(flags, list), 0);
    Ids ids;
    // A null list stands for no match and becomes the empty set, so the cases can compare both
    // outcomes alike.
    if (list == nullptr) return ids;
    for (int i = 0; i < list->Count(); ++i) ids.insert(list->GetC(i)->CStr());
    // The set drops duplicates, so equal sizes mean that no file was listed twice.
    EXPECT_EQ(static_cast<int64_t>(ids.size()), list->Count());
    // The list belongs to the caller, who has to delete it.
    delete list;
    return ids;
  }
};

TEST_F(FileStates, EnumerationFlagsPickTheFilesInTheirState) {
  AddOneOfEach();
  // Flags add up: local with pinned gives the files of both. Flags of 0 mean no filter, while
  // 0x20, which fits none of these files, gives nothing rather than everything. An orphan counts
  // as changed and a pinned file as unchanged, but a local file is neither, although it was
  // written.
  const struct {
    int flags;
    Ids expected;
  } cases[] = {
      {0, {"changed", "unchanged", "local", "orphan", "pinned"}},
      {CacheObject::kEnumerateChanged, {"changed", "orphan"}},
      {CacheObject::kEnumerateUnchanged, {"unchanged", "pinned"}},
      {CacheObject::kEnumerateLocal, {"local"}},
      {CacheObject::kEnumerateOrphan, {"orphan"}},
      {CacheObject::kEnumeratePinned, {"pinned"}},
      {CacheObject::kEnumerateLocal | CacheObject::kEnumeratePinned, {"local", "pinned"}},
      {CacheObject::kEnumerateChanged | CacheObject::kEnumerateUnchanged,
       {"changed", "unchanged", "orphan", "pinned"}},
      {0x20, {}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.flags);
    EXPECT_EQ(Enumerate(item.flags), item.expected);
  }
}

TEST_F(FileStates, NoMatchGivesNoList) {
  AddUnchanged("unchanged", 1000);
  OwningList<LiteString*>* list = reinterpret_cast<OwningList<LiteString*>*>(1);
  EXPECT_EQ(cache().EnumerateFiles(CacheObject::kEnumeratePinned, list), 0);
  EXPECT_EQ(list, nullptr);
  ASSERT_EQ(cache_.Close(), 0);
  // Set again because the call before left it null; a refused call has to clear the pointer too.
  list = reinterpret_cast<OwningList<LiteString*>*>(1);
  EXPECT_EQ(cache().EnumerateFiles(0, list), kCacheInternalCacheNotOpen);
  EXPECT_EQ(list, nullptr);
}

TEST_F(FileStates, ContentsInfoLooksAtClosedFilesOnly) {
  // Starting at -1 shows that both answers are written even when they are 0.
  int hasOrphan = -1;
  int hasLocal = -1;
  ASSERT_EQ(cache().GetContentsInfo(hasOrphan, hasLocal), 0);
  EXPECT_EQ(hasOrphan, 0);
  EXPECT_EQ(hasLocal, 0);

  CacheFile* orphan = AddOrphan("orphan", 5000);
  ASSERT_EQ(cache().GetContentsInfo(hasOrphan, hasLocal), 0);
  EXPECT_EQ(hasOrphan, 1);
  EXPECT_EQ(hasLocal, 0);

  CacheFile* local = AddLocal("local", 3000);
  ASSERT_EQ(cache().GetContentsInfo(hasOrphan, hasLocal), 0);
  EXPECT_EQ(hasOrphan, 1);
  EXPECT_EQ(hasLocal, 1);

  // Open, neither counts.
  ASSERT_EQ(orphan->Open(nullptr), 0);
  // Nothing but the open state differs from the step before, so the drop from 1 to 0 comes from
  // that alone.
  ASSERT_EQ(local->Open(nullptr), 0);
  ASSERT_EQ(cache().GetContentsInfo(hasOrphan, hasLocal), 0);
  EXPECT_EQ(hasOrphan, 0);
  EXPECT_EQ(hasLocal, 0);

  ASSERT_EQ(cache_.Close(), 0);
  EXPECT_EQ(cache().GetContentsInfo(hasOrphan, hasLocal), kCacheInternalCacheNotOpen);
}

TEST_F(FileStates, StatisticsAddUpTheFiles) {
  AddOneOfEach();
  // The storage may grow while the figures are taken (the control task
  // and the writers work on).
  int64_t sizeBefore = 0;
  ASSERT_EQ(cache().GetVault()->GetVaultSize(sizeBefore), 0);
  // A local file's blocks hold all their bytes: nothing is fetched for it.
  int64_t localPresent = 0;
  int64_t localChanged = 0;
  cache_.FindFile("local")->GetDataSizes(localPresent, localChanged);
  // Only 3000 bytes were written, but whole blocks count as present, so the size is measured here
  // instead of being fixed in the sum below.
  EXPECT_GE(localPresent, 3000);
  // Without changed bytes in the local file, the check that the statistics leave them out would
  // prove nothing.
  EXPECT_GT(localChanged, 0);
  CacheStats stats = cache().GetStats();
  // The four other files count just the bytes written to them, 114000 together, and the local
  // file's measured size comes on top.
  EXPECT_EQ(stats.presentDataSize, 7000 + 100000 + localPresent + 5000 + 2000);
  // Changed: the open file and the orphan; the local file's changed bytes
  // never go to the backend.
  EXPECT_EQ(stats.changedDataSize, 7000 + 5000);
  EXPECT_EQ(stats.changedFileCount, 2);
  int64_t sizeAfter = 0;
  ASSERT_EQ(cache().GetVault()->GetVaultSize(sizeAfter), 0);
  // An exact match could fail if the storage grew between the calls, so the figure only has to lie
  // between the two measurements.
  EXPECT_GE(stats.storageSize, sizeBefore);
  EXPECT_LE(stats.storageSize, sizeAfter);
  EXPECT_GT(stats.storageSize, 0);

  // The figures are kept until the next refresh.
  int state = 0;
  ASSERT_EQ(cache_.FindFile("changed")->Flush(CacheFile::kFlushWait, 0, nullptr, state), 0);
  // The flush leaves one changed file, yet the snapshot still says 2. After RefreshStats it says
  // 1, with the orphan's 5000 bytes.
  EXPECT_EQ(cache().GetStatsSnapshot().changedFileCount, 2);
  ASSERT_EQ(cache().RefreshStats(), 0);
  EXPECT_EQ(cache().GetStatsSnapshot().changedFileCount, 1);
  EXPECT_EQ(cache().GetStatsSnapshot().changedDataSize, 5000);
}

TEST_F(FileStates, StatisticsOfAClosedCache) {
  AddUnchanged("unchanged", 1000);
  // Takes the figures while the cache is open, so that there is something to keep after the close.
  ASSERT_EQ(cache().RefreshStats(), 0);
  ASSERT_EQ(cache_.Close(), 0);
  EXPECT_EQ(cache().RefreshStats(), kCacheInternalCacheNotOpen);
  // The last figures stay.
  EXPECT_EQ(cache().GetStats().presentDataSize, 1000);
}

TEST_F(FileStates, CleanupRequestAndBackendError) {
  // No request is shown as -1, and cancelling when there is none is no error.
  EXPECT_EQ(cache().GetCleanupRequest(), -1);
  EXPECT_EQ(cache().CancelCleanup(), 0);
  EXPECT_EQ(cache().GetCleanupRequest(), -1);
  EXPECT_EQ(cache().RequestCleanup(5), 0);
  EXPECT_EQ(cache().GetCleanupRequest(), 5);
  // Reset only while the request is the one the control task acted on.
  EXPECT_FALSE(cache().ResetCleanupRequest(0));
  EXPECT_EQ(cache().GetCleanupRequest(), 5);
  EXPECT_TRUE(cache().ResetCleanupRequest(5));
  EXPECT_EQ(cache().GetCleanupRequest(), -1);
  // A request of 0 is cancelled like any other and ends at -1, the value for no request.
  EXPECT_EQ(cache().RequestCleanup(0), 0);
  EXPECT_EQ(cache().CancelCleanup(), 0);
  EXPECT_EQ(cache().GetCleanupRequest(), -1);

  // The hook itself returns 0 and reports the failure only through result, so that code alone must
  // mark the backend as failed.
  cache().SetReadDataHook(
      [](void*, const char*, void*, int64_t, int64_t, void*, int, int*, int, int* result) {
        *result = kBackendResultPermanentFailure;
        return 0;
      },
      nullptr);
  char buffer[8];
  int done = 0;
  int result = 0;
  cache().CallReadData("f", nullptr, 8, 0, buffer, 8, 0, &done, &result);
  ASSERT_TRUE(cache().IsBackendFailed());
  // Has to exist before the reset, since it only catches lines logged during its lifetime.
  LogCapture log;
  EXPECT_EQ(cache().ResetBackendError(), 0);
  EXPECT_FALSE(cache().IsBackendFailed());
  EXPECT_TRUE(log.Has(DebugLog::kInformation, "Backend error has been reset"));
}

// The status report carries the figures as they are when it is made.
struct StatusLog {
  // Holds copies, so later changes to the statistics cannot alter an earlier report. There is no
  // lock, as the reports are made on the test's own thread.
  std::vector<CacheStats> reports;
  static int Hook(void* context, CacheStats* stats, CacheStatusInfo*) {
    static_cast<StatusLog*>(context)->reports.push_back(*stats);
    return 0;
  }
};

class StatusFigures : public ContentsFixture {
 protected:
  // No report from the control task: this test makes them.
  StatusFigures()
      : ContentsFixture([this](CacheObject& cache) {
          // With an interval of 0 the control task makes no reports, so the exact report counts
          // below hold.
          cache.SetStatsRefreshInterval(0);
          cache.SetStatusHook(&StatusLog::Hook, &status_);
        }) {}
  StatusLog status_;
};

TEST_F(StatusFigures, ReportHandsOverFreshStatistics) {
  CacheFile* file = AddOrphan("orphan", 5000);
  cache().MarkReadActivity(file);
  cache().ReportStatus();
  ASSERT_EQ(status_.reports.size(), 1u);
  // The orphan was never flushed, so all its 5000 bytes are both present and changed.
  EXPECT_EQ(status_.reports[0].presentDataSize, 5000);
  EXPECT_EQ(status_.reports[0].changedDataSize, 5000);
  EXPECT_EQ(status_.reports[0].changedFileCount, 1);

  AddOpenChanged("changed", 7000);
  // The activity is marked on the orphan although the other file was added. The figures cover the
  // whole cache, whichever file is marked: 5000 + 7000 = 12000.
  cache().MarkWriteActivity(file);
  cache().ReportStatus();
  ASSERT_EQ(status_.reports.size(), 2u);
  EXPECT_EQ(status_.reports[1].presentDataSize, 12000);
  EXPECT_EQ(status_.reports[1].changedFileCount, 2);
}

}  // namespace
}  // namespace corvenna
