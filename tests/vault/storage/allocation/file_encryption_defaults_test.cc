// The default file passwords a context keeps: a copy that is replaced is
// zero when freed, and running out of memory for either copy changes
// nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/foundation/allocation/wrapped_allocator.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_password.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

namespace heap = wrapped_allocator;

std::string Text(const uint8_t* bytes, uint32_t length) {
  return bytes == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(bytes), length);
}

class FileEncryptionDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VaultContextCreate(&context_, 0, 0, 0, 0), kVaultOk);
    // Mode 6 is the starting value; the tests set 2, so a mode that changed can be told from one
    // that did not.
    ASSERT_EQ(VaultSetFileEncryptionDefaults(context_, 6, Bytes("open sesame"), 11,
                                             Bytes("newer sesame"), 12),
              kVaultOk);
  }
  void TearDown() override {
    // Disarms first, so that a failure still armed when a test stops early cannot reach a later
    // allocation.
    heap::FailAllocationAfter(-1);
    VaultContextFree(context_);
  }
  static const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

  VaultContext* context_ = nullptr;
};

TEST_F(FileEncryptionDefaults, AReplacedPasswordIsZeroWhenFreed) {
  struct Slot {
    const char* what;
    // Members rather than block addresses, because each successful call replaces both blocks and
    // the address has to be read again for every round.
    uint8_t* VaultContext::*bytes;
    uint32_t VaultContext::*length;
  };
  for (Slot slot :
       {Slot{"open", &VaultContext::file_open_password, &VaultContext::file_open_password_length},
        Slot{"new", &VaultContext::file_new_password, &VaultContext::file_new_password_length}}) {
    SCOPED_TRACE(slot.what);
    // The watch has to start before the call below, which frees this block. The same texts are set
    // again, so the second round has a full password to watch as well.
    heap::Watch(context_->*slot.bytes, context_->*slot.length);
    ASSERT_EQ(VaultSetFileEncryptionDefaults(context_, 2, Bytes("open sesame"), 11,
                                             Bytes("newer sesame"), 12),
              kVaultOk);
    EXPECT_TRUE(heap::WatchedBlockFreed());
    EXPECT_TRUE(heap::WatchedBlockWasZero());
  }
}

TEST_F(FileEncryptionDefaults, RunningOutOfMemoryChangesNothing) {
  // With 0 the first allocation fails; with 1 the first copy is made and the second fails, so a
  // finished copy must not be stored either.
  for (int successes : {0, 1}) {
    SCOPED_TRACE(successes);
    heap::FailAllocationAfter(successes);
    EXPECT_EQ(VaultSetFileEncryptionDefaults(context_, 2, Bytes("other"), 5, Bytes("again"), 5),
              kVaultOutOfMemory);
    // Nothing pending means that the armed failure was really hit.
    EXPECT_FALSE(heap::AllocationFailurePending());
    heap::FailAllocationAfter(-1);
    EXPECT_EQ(context_->default_file_mode, 6);
    EXPECT_EQ(Text(context_->file_open_password, context_->file_open_password_length),
              "open sesame");
    EXPECT_EQ(Text(context_->file_new_password, context_->file_new_password_length),
              "newer sesame");
  }
}

}  // namespace
}  // namespace corvenna
