// Options of a create or an open that only files show: the registry option
// makes reads store last-access times, and the allow-moving option lets a
// stream move to another file.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/vault/api/c_interface/c_interface_fixture.h"

namespace corvenna {
namespace c_interface_test {
namespace {

// Makes a vault in a scratch directory, switches one option between 0 and 1 and checks the
// behaviour that depends on it. The access test sets its option at the reopen and compares the
// time LastAccess returns before and after ReadAll. The move test passes its option at the create
// or at the open, then tries to move a stream from one file to another.
uint64_t LastAccess(VaultContext* context, const char16_t* path) {
  FindData data{};
  EXPECT_EQ(VaultApiGetFileInfo(context, path, 0, 32, &data), kVaultOk);
  uint64_t last_access = data.last_access;
  VaultApiFindClose(context, &data);
  return last_access;
}

void ReadAll(VaultContext* context, const char16_t* path) {
  FileHandle* handle = nullptr;
  ASSERT_EQ(VaultApiOpenFile(context, path, 1, 0, 0, 0, nullptr, 0, 0, &handle), kVaultOk);
  char buffer[64];
  uint32_t done = 0;
  EXPECT_EQ(VaultApiRead(handle, buffer, sizeof buffer, &done), kVaultOk);
  EXPECT_EQ(VaultApiCloseFile(handle), kVaultOk);
}

TEST(RegistryOptionTest, ReadsStoreLastAccessOnlyWhenTheOptionIsSetAtOpen) {
  ScratchDir scratch;
  std::string path = scratch.File("v");
  for (uint8_t option : {0, 1}) {
    SCOPED_TRACE(int{option});
    VaultOptions options;
    VaultContext* context = nullptr;
    ASSERT_EQ(Create(path, options, &context), kVaultOk);
    ASSERT_EQ(NewFile(context, u"/f", "some bytes"), kVaultOk);
    uint64_t before = LastAccess(context, u"/f");
    ASSERT_EQ(VaultApiClose(context), kVaultOk);

    options.registry_option = option;
    ASSERT_EQ(Open(path, options, &context), kVaultOk);
    Vault vault(context);
    // The check below asks for a strictly later time, so the pause keeps the read from landing on
    // the same stored time as the creation.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ReadAll(context, u"/f");
    uint64_t after = LastAccess(context, u"/f");
    if (option != 0) {
      EXPECT_GT(after, before);
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

TEST(AllowMovingTest, StreamsMoveBetweenFilesOnlyWhenAllowed) {
  ScratchDir scratch;
  std::string path = scratch.File("v");
  for (uint8_t allow : {0, 1}) {
    SCOPED_TRACE(int{allow});
    for (bool by_open : {false, true}) {
      VaultOptions options;
      // With by_open the create gets 0 even when allow is 1, so a move that succeeds then owes its
      // permission to the later open alone.
      options.allow_moving_streams = by_open ? 0 : allow;
      VaultContext* context = nullptr;
      ASSERT_EQ(Create(path, options, &context), kVaultOk);
      ASSERT_EQ(NewFile(context, u"/a", "a"), kVaultOk);
      ASSERT_EQ(NewFile(context, u"/a:s", "stream"), kVaultOk);
      ASSERT_EQ(NewFile(context, u"/b", "b"), kVaultOk);
      if (by_open) {
        ASSERT_EQ(VaultApiClose(context), kVaultOk);
        options.allow_moving_streams = allow;
        ASSERT_EQ(Open(path, options, &context), kVaultOk);
      }
      Vault vault(context);
      EXPECT_EQ(VaultApiMove(context, u"/a:s", u"/b:s", 0),
                allow != 0 ? kVaultOk : kVaultInvalidParameter);
      // Just one of the two names may exist: a refused move leaves the stream under /a, an allowed
      // one takes it away.
      EXPECT_EQ(Exists(context, u"/b:s"), allow != 0);
      EXPECT_EQ(Exists(context, u"/a:s"), allow == 0);
    }
  }
}

}  // namespace
}  // namespace c_interface_test
}  // namespace corvenna
