// Check and repair through the C functions: arguments reach the run in
// the order the interface gives them, on a host file and on hooks.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "tests/vault/api/c_interface/c_interface_fixture.h"

namespace corvenna {
namespace c_interface_test {
namespace {

// Records the operation codes that a check-and-repair run reports. Its Hook is a static function,
// so the log travels as the data pointer and must outlive the run. The tests close a vault, repair
// it on a host file or through hooks, then reopen it to see that its directories are still there;
// a further test covers paths that hold no vault.
struct ProgressLog {
  std::vector<int> operations;
  static int Hook(void* data, int operation, int, uint64_t, uint64_t, int, uint8_t*) {
    static_cast<ProgressLog*>(data)->operations.push_back(operation);
    return 0;
  }
};

// The log goes in right before the hook that receives it as data; the optional pointers after them
// stay null.
int Repair(const std::u16string& path, ProgressLog* log) {
  return VaultApiCheckAndRepair(path.c_str(), 4096, 0, nullptr, 0, log, ProgressLog::Hook, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
}

TEST(RepairTest, SoundVaultIsWalkedWithTheCallersProgressAndStaysReadable) {
  ScratchDir scratch;
  std::string path = scratch.File("v");
  VaultContext* context = nullptr;
  ASSERT_EQ(Create(path, VaultOptions{}, &context), kVaultOk);
  ASSERT_EQ(VaultApiCreateDirectories(context, u"/a/b", 0, 0755, 0, 0), kVaultOk);
  ASSERT_EQ(VaultApiClose(context), kVaultOk);

  ProgressLog log;
  ASSERT_EQ(Repair(Utf16(path), &log), kVaultOk);
  // A filled log shows that the data pointer and the hook reached the run together.
  EXPECT_FALSE(log.operations.empty());
  ASSERT_EQ(Open(path, VaultOptions{}, &context), kVaultOk);
  Vault vault(context);
  EXPECT_TRUE(Exists(context, u"/a/b"));
}

TEST(RepairTest, FileThatIsNoVaultOrMissingIsRefused) {
  ScratchDir scratch;
  std::string path = scratch.File("garbage");
  std::vector<uint8_t> bytes(8192, 0x5A);
  WriteHostFile(path, bytes);
  ProgressLog log;
  size_t descriptors = OpenDescriptors();
  // A refusal may neither change the file nor keep a descriptor open. Wrong content gives a vault
  // error, a missing path the host's ENOENT.
  EXPECT_EQ(Repair(Utf16(path), &log), kVaultInvalidFile);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(ReadHostFile(path), bytes);
  EXPECT_EQ(Repair(Utf16(scratch.File("missing")), &log), ENOENT);
}

TEST(RepairTest, HooksFormRepairsThroughTheApplicationsStorage) {
  TestHookStore store;
  VaultContext* context = nullptr;
  ASSERT_EQ(CreateHooks(&store, u"hooked", VaultOptions{}, &context), kVaultOk);
  ASSERT_EQ(VaultApiCreateDirectory(context, u"/kept", 0, 0755, 0, 0), kVaultOk);
  ASSERT_EQ(VaultApiClose(context), kVaultOk);
  // The store and the table go at the end of the argument list, and the vault is found by name in
  // that store.
  VaultApiStorageHooks hooks = CHooks(store);
  ProgressLog log;
  ASSERT_EQ(VaultApiCheckAndRepairHooks(u"hooked", 4096, 0, nullptr, 0, &log, ProgressLog::Hook,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, &store, &hooks),
            kVaultOk);
  EXPECT_FALSE(log.operations.empty());
  ASSERT_EQ(OpenHooks(&store, u"hooked", VaultOptions{}, &context), kVaultOk);
  Vault vault(context);
  EXPECT_TRUE(Exists(context, u"/kept"));
}

}  // namespace
}  // namespace c_interface_test
}  // namespace corvenna
