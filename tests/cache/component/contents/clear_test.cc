// Clear: which files it removes, and its progress and cancel.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/result_codes.h"
#include "tests/cache/component/contents/contents_fixture.h"

namespace corvenna {
namespace {

struct Progress {
  std::vector<std::pair<int64_t, int64_t>> calls;
  // The call that cancels.
  std::pair<int64_t, int64_t> cancelAt{-2, -2};

  static int Hook(int64_t done, int64_t total, void* context, int& cancel) {
    auto* self = static_cast<Progress*>(context);
    self->calls.emplace_back(done, total);
    // The default of -2 matches no report, whereas -1 would not do: it is the total passed while
    // files are being chosen. Cancelling goes through the reference; the return value stays 0.
    if (std::make_pair(done, total) == self->cancelAt) cancel = 1;
    return 0;
  }
};

class ClearCache : public ContentsFixture {
 protected:
  void AddOneOfEach() {
    AddOpenChanged("changed", 7000);
    AddUnchanged("unchanged", 10000);
    AddLocal("local", 3000);
    AddOrphan("orphan", 5000);
    AddPinned("pinned", 2000);
    AddEmpty("empty");
    // Its data is flushed and it is opened again, so being open is all that can keep it from
    // Clear.
    CacheFile* open = AddUnchanged("open unchanged", 4000);
    ASSERT_EQ(open->Open(nullptr), 0);
  }

  // The ids come in this fixed order and are compared as vectors, so the lists in the cases below
  // must follow it.
  std::vector<std::string> Left() {
    std::vector<std::string> ids;
    for (const char* id :
         {"changed", "unchanged", "local", "orphan", "pinned", "empty", "open unchanged"})
      if (Cached(id)) ids.push_back(id);
    return ids;
  }
};

struct ClearCase {
  int removeOrphan;
  int removeLocal;
  std::vector<std::string> left;
};

// Lets the test framework print the two choices when a case fails.
std::ostream& operator<<(std::ostream& out, const ClearCase& item) {
  return out << "removeOrphan " << item.removeOrphan << ", removeLocal " << item.removeLocal;
}

class ClearChoices : public ClearCache, public testing::WithParamInterface<ClearCase> {};

TEST_P(ClearChoices, DecideWhatGoes) {
  AddOneOfEach();
  EXPECT_EQ(cache().Clear(GetParam().removeOrphan, GetParam().removeLocal, 0, nullptr, nullptr), 0);
  EXPECT_EQ(Left(), GetParam().left);
  // What went is gone from the storage too.
  ASSERT_EQ(cache_.Reopen(), 0);
  EXPECT_EQ(Left(), GetParam().left);
}

// In each case the unchanged, pinned and empty files go, and the two open ones stay. The flags
// decide only about the closed orphan and the closed local file.
INSTANTIATE_TEST_SUITE_P(
    Choices, ClearChoices,
    testing::Values(ClearCase{0, 0, {"changed", "local", "orphan", "open unchanged"}},
                    ClearCase{1, 0, {"changed", "local", "open unchanged"}},
                    ClearCase{0, 1, {"changed", "orphan", "open unchanged"}},
                    ClearCase{1, 1, {"changed", "open unchanged"}}));

TEST_F(ClearCache, OnlyFileOpenRemovesNothing) {
  CacheFile* file = AddUnchanged("a", 1000);
  ASSERT_EQ(file->Open(nullptr), 0);
  EXPECT_EQ(cache().Clear(0, 0, 0, nullptr, nullptr), 0);
  EXPECT_TRUE(Cached("a"));
}

TEST_F(ClearCache, ProgressAfterEveryTwentiethAndTheLastDeletion) {
  for (int i = 0; i < 45; ++i) AddEmpty(("file " + std::to_string(100 + i)).c_str());
  Progress progress;
  EXPECT_EQ(cache().Clear(0, 0, 0, &Progress::Hook, &progress), 0);
  // The walk over the 45 files reports at 20 and 40 with total -1, as the number to delete is not
  // known yet, and has no closing report. The deletion then reports at 20, 40 and the last, 45.
  const std::vector<std::pair<int64_t, int64_t>> expected = {
      {20, -1}, {40, -1}, {20, 45}, {40, 45}, {45, 45}};
  EXPECT_EQ(progress.calls, expected);
  EXPECT_EQ(cache().GetFiles()->Count(), 0);
}

TEST_F(ClearCache, CancelFromTheHookStops) {
  for (int i = 0; i < 45; ++i) AddEmpty(("file " + std::to_string(100 + i)).c_str());
  // While the files are chosen: nothing goes.
  Progress walk;
  walk.cancelAt = {20, -1};
  // A cancelled Clear still returns 0; only the counts show that it stopped early.
  EXPECT_EQ(cache().Clear(0, 0, 0, &Progress::Hook, &walk), 0);
  EXPECT_EQ(walk.calls.size(), 1u);
  EXPECT_EQ(cache().GetFiles()->Count(), 45);
  // While they are deleted: the first twenty go.
  Progress deleting;
  // The pair {20, 45} occurs only in the deletion, so the walk completes with its two reports
  // first. The twenty files deleted by then stay deleted, which leaves 45 - 20 = 25.
  deleting.cancelAt = {20, 45};
  EXPECT_EQ(cache().Clear(0, 0, 0, &Progress::Hook, &deleting), 0);
  const std::vector<std::pair<int64_t, int64_t>> expected = {{20, -1}, {40, -1}, {20, 45}};
  EXPECT_EQ(deleting.calls, expected);
  EXPECT_EQ(cache().GetFiles()->Count(), 25);
}

TEST_F(ClearCache, ClosedCacheIsRefused) {
  ASSERT_EQ(cache_.Close(), 0);
  // Refused even with both remove flags set; only deleteAll, the third argument, is left at 0.
  EXPECT_EQ(cache().Clear(1, 1, 0, nullptr, nullptr), kCacheInternalCacheNotOpen);
}

}  // namespace
}  // namespace corvenna
