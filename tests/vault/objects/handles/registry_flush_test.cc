// Flushing every open data stream of a vault at once, as the vault-wide
// flush and the maintenance thread do: what it commits reaches storage
// while the handles stay usable, and a failure is kept for every handle of
// the stream it hit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vault/objects/handles/handle_vault.h"

namespace corvenna {
namespace handles_test {
namespace {

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kPayload = kPageSize - 32;

class RegistryFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(BuildTree(vault_, {"inline", "paged", "large"}), kVaultOk);
  }

  HandlePtr Open(const std::string& path) {
    HandlePtr handle;
    EXPECT_EQ(OpenHandle(vault_, path, kReadWrite, &handle), kVaultOk);
    return handle;
  }

  ObjectVault vault_{kPageSize, 0};
};

// Unflushed writes of three files are in storage after the flush, seen by
// a mount of the durable image taken while the handles are still open;
// the handles go on writing afterwards.
TEST_F(RegistryFlush, CommitsEveryOpenStreamAndTheHandlesGoOn) {
  struct File {
    std::string path;
    std::vector<uint8_t> data;
    HandlePtr handle;
  };
  std::vector<File> files;
  files.push_back({"inline", Pattern(100, 1), nullptr});
  files.push_back({"paged", Pattern(3 * kPayload + 9, 2), nullptr});
  files.push_back({"large", Pattern(40 * kPayload, 3), nullptr});
  for (File& file : files) {
    file.handle = Open(file.path);
    ASSERT_NE(file.handle, nullptr);
    ASSERT_EQ(WriteAll(file.handle.get(), 0, file.data), kVaultOk);
  }
  ASSERT_EQ(ObjectRegistryFlushStreams(vault_.registry()), kVaultOk);
  {
    ObjectVault copy(kPageSize, 0);
    ASSERT_EQ(copy.Mount(vault_.storage().DurableBytes(), vault_.root_page()), kVaultOk);
    for (const File& file : files) EXPECT_EQ(FileBytes(copy, file.path), file.data) << file.path;
  }
  const std::vector<uint8_t> more = Pattern(kPayload, 4);
  for (File& file : files) {
    ASSERT_EQ(WriteAll(file.handle.get(), file.data.size(), more), kVaultOk);
    file.data.insert(file.data.end(), more.begin(), more.end());
    EXPECT_EQ(FileHandleClose(file.handle.get()), kVaultOk);
  }
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  for (const File& file : files) EXPECT_EQ(FileBytes(vault_, file.path), file.data) << file.path;
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
}

// The flush's first storage write fails: the flush reports it, every later
// call on each handle of the stream and each close report it too, and the
// next mount finds the file as it was committed (empty).
TEST_F(RegistryFlush, AFailureStaysPendingForEveryHandleOfTheStream) {
  HandlePtr writer = Open("paged");
  HandlePtr reader = Open("paged");
  ASSERT_EQ(WriteAll(writer.get(), 0, Pattern(5 * kPayload, 5)), kVaultOk);
  vault_.storage().FailOperation(CrashStorage::Op::kWrite, 1, 5, false);
  int failure = ObjectRegistryFlushStreams(vault_.registry());
  vault_.storage().ClearFailure();
  ASSERT_EQ(failure, 5);
  uint64_t size = 0;
  uint8_t byte = 0;
  uint32_t done = 0;
  EXPECT_EQ(StreamGetSize(reader.get(), &size), failure);
  EXPECT_EQ(StreamWriteAt(writer.get(), 0, &byte, 1, &done), failure);
  EXPECT_EQ(StreamFlush(writer.get()), failure);
  EXPECT_EQ(FileHandleClose(writer.get()), failure);
  EXPECT_EQ(FileHandleClose(reader.get()), failure);
  vault_.Close();
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_TRUE(FileBytes(vault_, "paged").empty());
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
}

}  // namespace
}  // namespace handles_test
}  // namespace corvenna
