// Every buffer of VaultObject that held a password is zero-filled before it
// is freed: the stored copies when a password is replaced or dropped, the
// 8-bit copy a failed conversion drops, and the buffer a file-password
// handler fills.
#include <gtest/gtest.h>

#include <string>

#include "tests/foundation/allocation/wrapped_allocator.h"
#include "tests/vault/api/component/support/test_vault_sink.h"
#include "vault/api/vault_hooks.h"
#include "vault/api/vault_object.h"

namespace corvenna {
namespace {

using wrapped_allocator::SizedBlocksFreed;
using wrapped_allocator::SizedBlocksFreedNonZero;
using wrapped_allocator::WatchBlocksOfSize;

// 8-bit copies of this length take blocks of a size nothing else here uses.
constexpr size_t kPasswordLength = 93;
// The engine's UTF-16 copy: two bytes a character and a four-byte zero tail.
constexpr size_t kWideBlock = kPasswordLength * 2 + 4;

class WatchSize {
 public:
  explicit WatchSize(size_t size) { WatchBlocksOfSize(size); }
  ~WatchSize() { WatchBlocksOfSize(0); }
};

TEST(VaultPasswordWipe, ReplacedAndDroppedPasswordsAreWiped) {
  using Setter = int (VaultObject::*)(const char*);
  for (Setter set : {&VaultObject::SetPassword, &VaultObject::SetFilePassword,
                     &VaultObject::SetNewFilePassword}) {
    VaultObject vault;
    std::string password(kPasswordLength, 's');
    {
      WatchSize watch(kPasswordLength + 1);
      ASSERT_EQ((vault.*set)(password.c_str()), 0);
      ASSERT_EQ((vault.*set)("other"), 0);
      ASSERT_EQ((vault.*set)(password.c_str()), 0);
      ASSERT_EQ((vault.*set)(nullptr), 0);
      EXPECT_EQ(SizedBlocksFreed(), 2);
      EXPECT_EQ(SizedBlocksFreedNonZero(), 0);
    }
    {
      WatchSize watch(kWideBlock);
      ASSERT_EQ((vault.*set)(password.c_str()), 0);
      ASSERT_EQ((vault.*set)(""), 0);
      EXPECT_EQ(SizedBlocksFreed(), 1);
      EXPECT_EQ(SizedBlocksFreedNonZero(), 0);
    }
    // The object's own release at its end.
    WatchSize watch(kPasswordLength + 1);
    ASSERT_EQ((vault.*set)(password.c_str()), 0);
    ASSERT_EQ(vault.Reset(), 1);
    EXPECT_EQ(SizedBlocksFreed(), 1);
    EXPECT_EQ(SizedBlocksFreedNonZero(), 0);
  }
}

// Bytes the locale's code set (plain ASCII here) cannot convert.
TEST(VaultPasswordWipe, CopyDroppedByAFailedConversionIsWiped) {
  VaultObject vault;
  std::string password(kPasswordLength, 's');
  password[10] = '\xff';
  WatchSize watch(kPasswordLength + 1);
  EXPECT_NE(vault.SetPassword(password.c_str()), 0);
  EXPECT_STREQ(vault.GetPassword(), "");
  EXPECT_EQ(SizedBlocksFreed(), 1);
  EXPECT_EQ(SizedBlocksFreedNonZero(), 0);
}

TEST(VaultPasswordWipe, FilePasswordRequestBufferIsWiped) {
  VaultObject vault;
  TestVaultSink sink(vault);
  sink.file_password = "handler password";
  char16_t buffer[200] = {};
  uint32_t bytes = sizeof buffer;
  uint32_t seconds = 0;
  // Half the engine's bytes for the 8-bit text, and its spare zero byte.
  WatchSize watch(sizeof buffer / 2 + 1);
  ASSERT_EQ(VaultFilePasswordHook(&vault, u"/f", buffer, &bytes, &seconds), 0);
  EXPECT_EQ(bytes, sink.file_password.size() * 2);
  EXPECT_EQ(SizedBlocksFreed(), 1);
  EXPECT_EQ(SizedBlocksFreedNonZero(), 0);
}

}  // namespace
}  // namespace corvenna
