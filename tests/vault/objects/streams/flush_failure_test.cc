// A flush whose storage write fails: the stream's transaction rolls back,
// the error stays pending for every later attachment and for the last
// detach, and once all are gone the file has its committed size and
// records: a committed block changes only through its shadow copy, so none
// keeps the lost write's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tests/vault/objects/streams/stream_files.h"

namespace corvenna {
namespace streams_test {
namespace {

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kPayload = kPageSize - 32;

// The rolled-back file as committed, or the whole new one when the commit
// was durable before a later write failed.
void ExpectOldOrNew(const std::vector<uint8_t>& got, const std::vector<uint8_t>& committed,
                    const std::vector<uint8_t>& expected_new) {
  EXPECT_TRUE(got == committed || got == expected_new)
      << "neither the committed nor the new file, size " << got.size();
}

std::vector<uint8_t> Filled(size_t length, uint8_t seed) {
  std::vector<uint8_t> data(length);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + i * 13);
  return data;
}

// Every write of the flush in turn fails; a pass where none fails ends it.
TEST(StreamFlushFailure, StaysPendingUntilTheLastDetachAndLeavesCommittedData) {
  const std::vector<uint8_t> committed = Filled(6 * kPayload + 5, 1);
  const std::vector<uint8_t> lost = Filled(9 * kPayload, 2);
  std::vector<uint8_t> expected_new(committed.begin(), committed.begin() + kPayload / 2);
  expected_new.insert(expected_new.end(), lost.begin(), lost.end());
  int failures = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    ObjectVault vault(kPageSize, 1);
    ASSERT_EQ(vault.Format(), kVaultOk);
    ASSERT_EQ(CreateFile(vault, "f"), kVaultOk);
    OpenFile first;
    ASSERT_EQ(first.Open(vault, "f"), kVaultOk);
    ASSERT_EQ(first.Write(0, committed), kVaultOk);
    ASSERT_EQ(first.Flush(), kVaultOk);
    ASSERT_EQ(first.Write(kPayload / 2, lost), kVaultOk);

    vault.storage().FailOperation(CrashStorage::Op::kWrite, nth, EIO, false);
    int flushed = first.Flush();
    vault.storage().ClearFailure();
    if (flushed == kVaultOk) {
      ASSERT_GT(failures, 0) << "no write of the flush could fail";
      break;
    }
    ++failures;
    EXPECT_EQ(flushed, EIO);
    // A second user meets the error; so does the detach of each.
    OpenFile second;
    EXPECT_EQ(second.Open(vault, "f"), EIO);
    EXPECT_EQ(first.Close(), EIO);

    // A commit cut off after its journal slot refuses changes until the
    // vault is mounted again; short of that a fresh attach starts clean.
    OpenFile again;
    std::vector<uint8_t> got;
    if (!vault.manager()->commit_failed.load()) {
      ASSERT_EQ(again.Open(vault, "f"), kVaultOk);
      ASSERT_EQ(again.Read(0, static_cast<uint32_t>(lost.size() * 2), &got), kVaultOk);
      ExpectOldOrNew(got, committed, expected_new);
      ASSERT_EQ(again.Close(), kVaultOk);
    }
    // The next mount finishes or drops the cut-off commit as a whole.
    ASSERT_EQ(vault.Reopen(), kVaultOk);
    ASSERT_EQ(again.Open(vault, "f"), kVaultOk);
    ASSERT_EQ(again.Read(0, static_cast<uint32_t>(lost.size() * 2), &got), kVaultOk);
    ExpectOldOrNew(got, committed, expected_new);
    ASSERT_EQ(again.Close(), kVaultOk);
    EXPECT_TRUE(vault.Walk().empty());
  }
  std::printf("flush failures injected: %d\n", failures);
}

}  // namespace
}  // namespace streams_test
}  // namespace corvenna
