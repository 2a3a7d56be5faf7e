// The UTF-16 copies that VaultObject's methods make of a password are
// zero-filled before they go back to the engine's allocator: VaultApiFree
// is wrapped (ld --wrap) to look at every buffer it is given.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "tests/vault/api/component/methods/methods_fixture.h"

namespace {

const char16_t kWatched[] = u"watched-secret-7";
std::atomic<bool> g_watching{false};
std::atomic<int> g_seen_in_clear{0};

}  // namespace

extern "C" int __real_VaultApiFree(void* buffer);

extern "C" int __wrap_VaultApiFree(void* buffer) {
  if (buffer != nullptr && g_watching.load() &&
      memcmp(buffer, kWatched, sizeof kWatched - sizeof(char16_t)) == 0) {
    g_seen_in_clear.fetch_add(1);
  }
  return __real_VaultApiFree(buffer);
}

namespace corvenna {
namespace methods_test {
namespace {

constexpr char kPassword[] = "watched-secret-7";

class PasswordWipeTest : public OpenVaultTest {
 protected:
  void SetUp() override {
    OpenVaultTest::SetUp();
    WriteAll(Create("/f").get(), Bytes(1000, 1));
    g_seen_in_clear = 0;
    g_watching = true;
  }
  void TearDown() override { g_watching = false; }
};

TEST_F(PasswordWipeTest, ThePasswordCopiesAreWipedAndOtherTextsAreNot) {
  // A path that holds the same text is no password: seen in the clear, so
  // the watch works.
  int flag = 0;
  EXPECT_NE(vault_.FileExists(kPassword, flag), -1);
  ASSERT_EQ(g_seen_in_clear.exchange(0), 1);

  ASSERT_EQ(vault_.SetFileEncryption("/f", 2, nullptr, kPassword), 0);
  ASSERT_EQ(vault_.CheckFilePassword("/f", kPassword, flag), 0);
  ASSERT_EQ(vault_.FileKeyCache("/f", kPassword, 60, 0), 0);
  Stream* stream = nullptr;
  ASSERT_EQ(vault_.OpenFile("/f", 2, 1, 0, kPassword, stream), 0);
  StreamPtr(stream).reset();
  ASSERT_EQ(vault_.SetFileSize("/f", 10, kPassword), 0);
  ASSERT_EQ(vault_.SetFileCompression("/f", 3, 5, 16, kPassword), 0);
  ASSERT_EQ(vault_.SetFileEncryption("/f", 0, kPassword, nullptr), 0);
  ASSERT_EQ(vault_.ChangeEncryption(2, nullptr, kPassword), 0);
  ASSERT_EQ(vault_.CheckPassword(kPassword, flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(g_seen_in_clear.load(), 0);
}

}  // namespace
}  // namespace methods_test
}  // namespace corvenna
