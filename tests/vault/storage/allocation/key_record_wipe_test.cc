#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/foundation/allocation/wrapped_allocator.h"
#include "vault/storage/key_record.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

namespace heap = wrapped_allocator;

constexpr uint8_t kVaultId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class KeyWipeTest : public ::testing::Test {
 public:
  KeyWipeTest() { CryptoSetVaultId(&context_, kVaultId); }
  ~KeyWipeTest() override {
    KeyPairFree(&pair_);
    heap::WatchBlocksOfSize(0);
  }

  int MakeKeys(EncryptionMode mode, const char* password, uint8_t encrypt_only) {
    return CryptoSetupKeys(&context_, &pair_, mode, reinterpret_cast<const uint8_t*>(password),
                           uint32_t(std::strlen(password)), 1, encrypt_only, 0);
  }

  CryptoContext context_;
  KeyPair pair_ = {};
};

// Keys and both cipher schedules are zero when their blocks are freed.
TEST_F(KeyWipeTest, FreedKeysAndSchedulesAreZero) {
  struct Block {
    const char* what;
    uint8_t* (*of)(KeyPair& pair);
  } blocks[] = {
      {"key", [](KeyPair& p) { return p.decrypting.key; }},
      {"decrypting schedule", [](KeyPair& p) { return p.decrypting.schedule; }},
      {"encrypting schedule", [](KeyPair& p) { return p.encrypting.schedule; }},
  };
  for (EncryptionMode mode : {0x02, 0x06}) {
    for (const Block& block : blocks) {
      ASSERT_EQ(MakeKeys(mode, "secret", 0), kVaultOk);
      bool key = block.of(pair_) == pair_.decrypting.key;
      heap::Watch(block.of(pair_), key ? 64 : pair_.encrypting.schedule_size);
      KeyPairFree(&pair_);
      EXPECT_TRUE(heap::WatchedBlockFreed()) << int(mode) << " " << block.what;
      EXPECT_TRUE(heap::WatchedBlockWasZero()) << int(mode) << " " << block.what;
    }
  }
}

// Freeing the record that shares a key leaves the key to its owner: the
// other record still encrypts with it.
TEST_F(KeyWipeTest, FreeingASharingRecordLeavesTheKeyAlone) {
  ASSERT_EQ(MakeKeys(0x02, "secret", 0), kVaultOk);
  std::vector<uint8_t> key(pair_.decrypting.key, pair_.decrypting.key + 64);
  heap::Watch(pair_.decrypting.key, 64);
  KeyRecordFree(&pair_.encrypting);
  EXPECT_FALSE(heap::WatchedBlockFreed());
  EXPECT_EQ(std::vector<uint8_t>(pair_.decrypting.key, pair_.decrypting.key + 64), key);
  KeyPairFree(&pair_);
  EXPECT_TRUE(heap::WatchedBlockFreed());
  EXPECT_TRUE(heap::WatchedBlockWasZero());

  uint8_t caller_key[32] = {7, 7, 7};
  KeyRecord record;
  uint8_t owns = 0;
  ASSERT_EQ(KeyRecordBuild(&context_, &record, 0x03, 0, caller_key, 32, &owns), kVaultOk);
  KeyRecordFree(&record);
  EXPECT_EQ(caller_key[2], 7);
}

// An encryption change frees the old key, wiped, once the decrypting
// record has moved to the new one.
TEST_F(KeyWipeTest, OldKeyIsWipedWhenTheDecryptingRecordIsRebuilt) {
  ASSERT_EQ(MakeKeys(0x02, "old", 0), kVaultOk);
  heap::Watch(pair_.decrypting.key, 64);
  ASSERT_EQ(MakeKeys(0x06, "new", 1), kVaultOk);
  EXPECT_FALSE(heap::WatchedBlockFreed());
  ASSERT_EQ(KeyPairRebuildDecryptRecord(&context_, &pair_), kVaultOk);
  EXPECT_TRUE(heap::WatchedBlockFreed());
  EXPECT_TRUE(heap::WatchedBlockWasZero());
}

// Every allocation of a set-up, a copy and a rebuild fails in turn: each
// failure gives -19, leaves the pair as it was and frees every key block it
// made, wiped. (Blocks left behind show up under LeakSanitizer.)
TEST_F(KeyWipeTest, EachFailedAllocationLeavesThePairAndWipesTheNewKey) {
  struct Step {
    const char* what;
    int (*run)(KeyWipeTest* test);
  } steps[] = {
      {"set-up", [](KeyWipeTest* t) { return t->MakeKeys(0x02, "new", 0); }},
      {"encrypt-only set-up", [](KeyWipeTest* t) { return t->MakeKeys(0x06, "new", 1); }},
      {"rebuild",
       [](KeyWipeTest* t) { return KeyPairRebuildDecryptRecord(&t->context_, &t->pair_); }},
      {"copy",
       [](KeyWipeTest* t) {
         KeyPair copy = {};
         int result = KeyPairCopy(&copy, &t->pair_);
         if (result == kVaultOk) KeyPairMove(&t->pair_, &copy);
         return result;
       }},
  };
  for (const Step& step : steps) {
    int failures = 0;
    for (int successes = 0;; ++successes) {
      ASSERT_EQ(MakeKeys(0x02, "old", 0), kVaultOk);
      ASSERT_EQ(MakeKeys(0x06, "older", 1), kVaultOk);  // two keys, as in a change
      KeyPair before = pair_;
      heap::WatchBlocksOfSize(64);
      heap::FailAllocationAfter(successes);
      int result = step.run(this);
      bool failed = !heap::AllocationFailurePending();
      heap::FailAllocationAfter(-1);
      if (!failed) {
        EXPECT_EQ(result, kVaultOk) << step.what;
        break;
      }
      ++failures;
      EXPECT_EQ(result, kVaultOutOfMemory) << step.what << " " << successes;
      EXPECT_EQ(std::memcmp(&before, &pair_, sizeof(KeyPair)), 0) << step.what << " " << successes;
      EXPECT_EQ(heap::SizedBlocksLive(), 0) << step.what << " " << successes;
      EXPECT_EQ(heap::SizedBlocksFreedNonZero(), 0) << step.what << " " << successes;
    }
    EXPECT_GT(failures, 0) << step.what;
  }
}

}  // namespace
}  // namespace corvenna
