// Tags on storage objects, the status report, and what a close resets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "foundation/base/result_codes.h"
#include "tests/support/scratch_dir.h"

namespace corvenna {
namespace {

constexpr char kRoot[] = "\\";

// Gives each test an unopened cache in its own scratch directory, so a test can set hooks or
// settings before it calls Open.
class CacheObjectOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_ = std::make_unique<CacheObject>("store.vault", dir_.File("cache").c_str());
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void Open() { ASSERT_EQ(cache_->Open(0, nullptr, 1), 0); }

  // Declared before cache_ so that it is destroyed after it: the cache lets go of its storage
  // before the directory disappears.
  ScratchDir dir_;
  std::unique_ptr<CacheObject> cache_;
};

TEST_F(CacheObjectOpen, TagsReadBackAsWritten) {
  Open();
  ASSERT_EQ(cache_->SetStringTag(kRoot, 0x9100, ""), 0);
  // No real size is -1, so the 0 below must come from the call: the tag exists and holds no bytes,
  // which differs from a missing tag.
  int size = -1;
  ASSERT_EQ(cache_->GetVault()->GetFileTagSize(kRoot, 0x9100, size), 0);
  EXPECT_EQ(size, 0);
  LiteString text("stale");
  EXPECT_EQ(cache_->GetStringTag(kRoot, 0x9100, text), 1);
  EXPECT_STREQ(text.CStr(), "");

  ASSERT_EQ(cache_->SetStringTag(kRoot, 0x9101, "file id"), 0);
  EXPECT_EQ(cache_->GetStringTag(kRoot, 0x9101, text), 1);
  EXPECT_STREQ(text.CStr(), "file id");
  // A missing tag gives 0 where a found one gives 1, so the return value is a found flag and not
  // an error code.
  EXPECT_EQ(cache_->GetStringTag(kRoot, 0x9102, text), 0);

  ASSERT_EQ(cache_->SetInt64Tag(kRoot, 0x9103, -2), 0);
  int64_t value = 0;
  EXPECT_EQ(cache_->GetInt64Tag(kRoot, 0x9103, value), 1);
  EXPECT_EQ(value, -2);
  // A text of another size is no integer.
  EXPECT_EQ(cache_->GetInt64Tag(kRoot, 0x9101, value), 0);
  // Starts at 1 to prove that a failing read clears it. ReadInt64Tag keeps two cases apart that
  // GetInt64Tag merges into 0: a tag of the wrong size is an error, a missing tag is success with
  // found at 0.
  int found = 1;
  EXPECT_NE(cache_->ReadInt64Tag(kRoot, 0x9101, value, found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(cache_->ReadInt64Tag(kRoot, 0x9104, value, found), 0);
  EXPECT_EQ(found, 0);

  EXPECT_EQ(cache_->DeleteTag(kRoot, 0x9103), 0);
  EXPECT_EQ(cache_->GetInt64Tag(kRoot, 0x9103, value), 0);
  EXPECT_EQ(cache_->DeleteTag(kRoot, 0x9103), 0);  // missing: still success
}

// Returns 0 on purpose: the result 0x8F is enough to mark the backend as failed.
int FailingHook(void*, const char*, void*, int64_t, int64_t, void*, int, int*, int, int* result) {
  *result = 0x8F;
  return 0;
}

TEST_F(CacheObjectOpen, CloseResetsThePermanentFailureAndStopsTheControlTask) {
  Open();
  EXPECT_TRUE(cache_->HasControlTask());
  cache_->SetReadDataHook(&FailingHook, nullptr);
  char buffer[16];
  int done = 0;
  int result = 0;
  cache_->CallReadData("f", nullptr, 16, 0, buffer, 16, 0, &done, &result);
  EXPECT_TRUE(cache_->IsBackendFailed());
  EXPECT_EQ(cache_->Close(1, 1), 0);
  EXPECT_FALSE(cache_->IsBackendFailed());
  EXPECT_FALSE(cache_->HasControlTask());
  // A closed cache refuses new operations with its own code.
  EXPECT_EQ(cache_->BeginOperation(), kCacheInternalCacheNotOpen);
}

struct Reports {
  std::vector<int> codes;
  std::vector<std::string> texts;
};

// Reads the error text only when the flags mark it valid and records "-" otherwise, which keeps
// texts in step with codes.
int RecordStatus(void* context, CacheStats*, CacheStatusInfo* info) {
  auto* reports = static_cast<Reports*>(context);
  reports->codes.push_back(info->GetErrorCode());
  reports->texts.push_back(info->GetFlags() & CacheStatusInfo::kTextValid ? info->GetErrorText()
                                                                          : "-");
  return 0;
}

// Code 0 is idle, 4 a read and 5 a write. Ten reports give six hook calls: a repeated idle state
// is dropped, and two activities marked before one report collapse into the later one, so the read
// of "first" is lost to the write of "second".
TEST(CacheStatusReport, ReportsEachActivityOnceAndTheIdleStateOnce) {
  CacheObject cache("name", "/nowhere");
  LiteString first_id("first");
  LiteString second_id("second");
  CacheFile first(&cache, &first_id, 0, 0, 0, 0);
  CacheFile second(&cache, &second_id, 0, 0, 0, 0);
  Reports reports;
  cache.SetStatusHook(&RecordStatus, &reports);
  cache.ReportStatus();  // idle
  cache.ReportStatus();  // nothing new
  cache.MarkReadActivity(&first);
  cache.ReportStatus();  // read
  cache.ReportStatus();  // idle again
  cache.MarkReadActivity(&first);
  cache.MarkWriteActivity(&second);
  cache.ReportStatus();  // the last activity wins
  cache.ReportStatus();
  cache.ReportStatus();
  // An activity without a file is still reported as a write, but carries no text.
  cache.MarkWriteActivity(nullptr);
  cache.ReportStatus();
  EXPECT_EQ(reports.codes, (std::vector<int>{0, 4, 0, 5, 0, 5}));
  EXPECT_EQ(reports.texts, (std::vector<std::string>{"-", "first", "-", "second", "-", "-"}));
}

TEST(CacheStatusReport, WithoutAHookTheStateStillMoves) {
  CacheObject cache("name", "/nowhere");
  cache.MarkWriteActivity(nullptr);
  cache.ReportStatus();
  Reports reports;
  cache.SetStatusHook(&RecordStatus, &reports);
  cache.ReportStatus();
  cache.ReportStatus();
  // The write was used up by the report made before the hook was set. Otherwise the first code
  // seen here would be 5.
  EXPECT_EQ(reports.codes, (std::vector<int>{0}));
}

}  // namespace
}  // namespace corvenna
