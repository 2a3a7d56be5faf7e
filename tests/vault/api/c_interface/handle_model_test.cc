// File handles through the C functions against a host file (handle_model.h)
// at the smallest and largest page sizes: every read agrees, and both files
// end equal, also after the vault is closed and reopened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/vault/api/c_interface/c_interface_fixture.h"
#include "tests/vault/api/c_interface/handle_model.h"

namespace corvenna {
namespace c_interface_test {
namespace {

// Runs the random handle model once per page size, then compares the vault's file byte for byte
// with the host file, first in the same context and again after a reopen. The model drives the
// handle through CHandleOps and keeps the size that the host file must match. A separate test
// passes null handles to a sample of the functions and expects the same refusal from each of them.
class HandleModelTest : public testing::TestWithParam<uint32_t> {};

TEST_P(HandleModelTest, EveryReadAgreesWithAHostFileAndBothEndEqual) {
  uint32_t page_size = GetParam();
  // Drawn afresh for each run; to replay a failure, put the reported number here and keep the page
  // size, which shapes the lengths.
  uint32_t seed = std::random_device{}();
  std::cout << "seed " << seed << " page size " << page_size << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  ScratchDir scratch;
  std::string path = scratch.File("v");
  VaultOptions options;
  options.page_size = page_size;
  VaultContext* context = nullptr;
  ASSERT_EQ(Create(path, options, &context), kVaultOk);
  Vault vault(context);
  FileHandle* handle = nullptr;
  ASSERT_EQ(VaultApiCreateFile(context, u"/model", 1, 1, 0, 0, 1, 0, 0644, 0, 0, 0, nullptr, 0, 0,
                               0, 0, &handle),
            kVaultOk);
  int host = open(scratch.File("host").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(host, 0);
  CHandleOps ops(handle);
  // A page carries 32 bytes less of file data than its size: 480 for 512 and 65504 for 65536.
  HandleModel model(&ops, host, page_size - 32, seed);
  for (int step = 0; step < kHandleModelSteps && !testing::Test::HasFatalFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    model.Step();
  }
  ASSERT_EQ(VaultApiCloseFile(handle), kVaultOk);
  close(host);
  std::vector<uint8_t> expected = ReadHostFile(scratch.File("host"));
  ASSERT_EQ(expected.size(), model.size());
  EXPECT_TRUE(ReadWhole(context, u"/model") == expected);

  // release() takes the context out of the holder before the explicit close, so it is not closed a
  // second time; reset() hands over the new one.
  ASSERT_EQ(VaultApiClose(vault.release()), kVaultOk);
  ASSERT_EQ(Open(path, options, &context), kVaultOk);
  vault.reset(context);
  EXPECT_TRUE(ReadWhole(context, u"/model") == expected);
}

INSTANTIATE_TEST_SUITE_P(PageSizes, HandleModelTest, testing::Values(512u, 65536u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return "page" + std::to_string(info.param);
                         });

TEST(HandleTest, NullHandleIsRefused) {
  uint64_t value = 0;
  uint32_t done = 0;
  uint8_t flag = 0;
  char buffer[4];
  FindData data{};
  EXPECT_EQ(VaultApiCloseFile(nullptr), kVaultInvalidHandle);
  EXPECT_EQ(VaultApiSeek(nullptr, 0, 0, &value), kVaultInvalidHandle);
  EXPECT_EQ(VaultApiRead(nullptr, buffer, 4, &done), kVaultInvalidHandle);
  EXPECT_EQ(VaultApiWriteAt(nullptr, 0, buffer, 4, &done), kVaultInvalidHandle);
  EXPECT_EQ(VaultApiIsAtEnd(nullptr, &flag), kVaultInvalidHandle);
  EXPECT_EQ(VaultApiGetHandleInfo(nullptr, 8, &data), kVaultInvalidHandle);
  EXPECT_EQ(VaultApiFlushFile(nullptr), kVaultInvalidHandle);
}

}  // namespace
}  // namespace c_interface_test
}  // namespace corvenna
