// An open vault's secrets (its page keys and the default file passwords)
// are zero when their blocks are freed, whether the keys are detached or
// the context is freed, and attaching again frees the keys it replaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/foundation/allocation/wrapped_allocator.h"
#include "vault/storage/key_record.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

namespace heap = wrapped_allocator;

constexpr EncryptionMode kXtsAes256 = 0x02;
constexpr uint32_t kKeyBytes = 64;

class CryptoDetachWipeTest : public ::testing::Test {
 protected:
  CryptoDetachWipeTest() {
    EXPECT_EQ(PlatMutexInit(&header_page_.lock), kVaultOk);
    header_page_.buffer = header_;
    header_[kHeaderEncryptionMode] = kXtsAes256;
    for (uint32_t i = 0; i < kVaultIdBytes; ++i) header_[kHeaderVaultId + i] = uint8_t(i + 1);
  }
  ~CryptoDetachWipeTest() override {
    FreeContext();
    PlatMutexDestroy(&header_page_.lock);
    heap::WatchBlocksOfSize(0);
  }

  // A context holding the header, attached, with keys set up from a
  // password and both default file passwords given.
  void OpenVault() {
    ASSERT_EQ(VaultContextCreate(&context_, 0, 0, 0, 0), kVaultOk);
    context_->header_page = &header_page_;
    context_->header = header_;
    ASSERT_EQ(VaultCryptoAttach(context_), kVaultOk);
    SetUpKeys();
    context_->default_file_mode = 0x06;
    context_->file_open_password = Copy("open sesame", &context_->file_open_password_length);
    context_->file_new_password = Copy("newer sesame", &context_->file_new_password_length);
  }
  void SetUpKeys() {
    static const uint8_t kPassword[] = "vault password";
    ASSERT_EQ(CryptoSetupKeys(&context_->crypto, &context_->keys, kXtsAes256, kPassword,
                              sizeof(kPassword) - 1, 7, 0, 0),
              kVaultOk);
  }
  void FreeContext() {
    if (context_ == nullptr) return;
    context_->header_page = nullptr;  // the header stays the fixture's
    context_->header = nullptr;
    EXPECT_EQ(VaultContextFree(context_), kVaultOk);
    context_ = nullptr;
  }
  static uint8_t* Copy(const char* text, uint32_t* length) {
    *length = uint32_t(std::strlen(text));
    auto* block = static_cast<uint8_t*>(malloc(*length));
    std::memcpy(block, text, *length);
    return block;
  }

  VaultContext* context_ = nullptr;
  uint8_t header_[512] = {};
  PageDescriptor header_page_{};
};

TEST_F(CryptoDetachWipeTest, EverySecretFreedIsZero) {
  struct Block {
    const char* what;
    const uint8_t* (*of)(const VaultContext& c);
    uint32_t (*size)(const VaultContext& c);
  } blocks[] = {
      {"key", [](const VaultContext& c) -> const uint8_t* { return c.keys.decrypting.key; },
       [](const VaultContext&) { return kKeyBytes; }},
      {"decrypting schedule",
       [](const VaultContext& c) -> const uint8_t* { return c.keys.decrypting.schedule; },
       [](const VaultContext& c) { return c.keys.decrypting.schedule_size; }},
      {"encrypting schedule",
       [](const VaultContext& c) -> const uint8_t* { return c.keys.encrypting.schedule; },
       [](const VaultContext& c) { return c.keys.encrypting.schedule_size; }},
      {"file open password",
       [](const VaultContext& c) -> const uint8_t* { return c.file_open_password; },
       [](const VaultContext& c) { return c.file_open_password_length; }},
      {"new file password",
       [](const VaultContext& c) -> const uint8_t* { return c.file_new_password; },
       [](const VaultContext& c) { return c.file_new_password_length; }},
  };
  for (bool free_context : {false, true}) {
    for (const Block& block : blocks) {
      SCOPED_TRACE(testing::Message() << block.what << (free_context ? ", context freed" : ""));
      OpenVault();
      heap::Watch(block.of(*context_), block.size(*context_));
      if (free_context) {
        FreeContext();
      } else {
        VaultCryptoDetach(context_);
      }
      EXPECT_TRUE(heap::WatchedBlockFreed());
      EXPECT_TRUE(heap::WatchedBlockWasZero());
      if (free_context) continue;
      // Nothing left that names a freed block, a default or the vault.
      EXPECT_EQ(context_->file_open_password, nullptr);
      EXPECT_EQ(context_->file_open_password_length, 0u);
      EXPECT_EQ(context_->file_new_password, nullptr);
      EXPECT_EQ(context_->file_new_password_length, 0u);
      EXPECT_EQ(context_->default_file_mode, 0);
      EXPECT_EQ(context_->password_lock_created, 0);
      EXPECT_EQ(context_->crypto.vault_id, nullptr);
      const KeyPair empty{};
      EXPECT_EQ(std::memcmp(&context_->keys, &empty, sizeof(KeyPair)), 0);
      FreeContext();
    }
  }
}

// Attach, set-up and detach in turn, with an attach over keys that are
// already set up every other round: no key block outlives its round and
// each is zero when freed (any other block left behind shows up under
// LeakSanitizer).
TEST_F(CryptoDetachWipeTest, RepeatedAttachAndDetachLeaveNoKeyBehind) {
  constexpr int kRounds = 6;
  heap::WatchBlocksOfSize(kKeyBytes);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    OpenVault();
    EXPECT_EQ(heap::SizedBlocksLive(), 1);
    if (round % 2 == 1) {
      ASSERT_EQ(VaultCryptoAttach(context_), kVaultOk);
      EXPECT_EQ(heap::SizedBlocksLive(), 0);
      EXPECT_NE(context_->keys.ready, kKeysReady);
      SetUpKeys();
    }
    VaultCryptoDetach(context_);
    EXPECT_EQ(heap::SizedBlocksLive(), 0);
    FreeContext();
  }
  EXPECT_EQ(heap::SizedBlocksFreed(), kRounds + kRounds / 2);
  EXPECT_EQ(heap::SizedBlocksFreedNonZero(), 0);
}

}  // namespace
}  // namespace corvenna
