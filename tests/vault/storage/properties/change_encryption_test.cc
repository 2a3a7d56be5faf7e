// Changes of a vault's encryption: every page that held structure is
// rewritten under the new key, the header names the new mode and check
// value, and the vault opens with the new password only; refusals change
// nothing. Also the defaults for encrypted files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tests/vault/objects/handles/handle_vault.h"
#include "tests/vault/storage/properties/properties_fixture.h"
#include "vault/objects/engine_diagnostics.h"
#include "vault/storage/page_cache.h"
#include "vault/storage/password_hash.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_password.h"

namespace corvenna {
namespace properties_test {
namespace {

constexpr uint32_t kPage = 512;
constexpr uint8_t kPassword[] = "first secret";
constexpr uint8_t kNewPassword[] = "second secret";
// sizeof counts the closing zero, so 13 - 1 gives the 12 characters of the first password.
constexpr uint32_t kPasswordLength = sizeof(kPassword) - 1;
constexpr uint32_t kNewPasswordLength = sizeof(kNewPassword) - 1;
constexpr char kMarker[] = "plain-text-mark!";  // 16 bytes
constexpr uint32_t kMarkerAt = 64;
// The copies take bytes 64 to 64 + 24 * 16 = 448 of the page, which stays inside its 512 bytes.
constexpr uint32_t kMarkerCopies = 24;

// Looks at each byte offset, so a copy that straddles a page border counts too. The length 16 is
// spelled out because the array also holds a closing zero, which the pages never get.
bool HoldsMarker(const uint8_t* bytes, size_t size) {
  const uint8_t* end = bytes + size;
  return std::search(bytes, end, kMarker, kMarker + 16) != end;
}
bool HoldsMarker(const std::vector<uint8_t>& bytes) {
  return HoldsMarker(bytes.data(), bytes.size());
}

// A new page whose payload repeats the marker, committed.
int CommitMarkedPage(VaultContext* context, uint32_t* page_number) {
  Transaction* transaction = nullptr;
  int result = VaultBeginTransaction(context, &transaction);
  if (result != kVaultOk) return result;
  PageDescriptor* page = nullptr;
  result = TxnCreatePage(transaction, 0, &page, kBTreePageType, kLockCreated);
  if (result == kVaultOk) {
    *page_number = page->PageNumber();
    for (uint32_t i = 0; i < kMarkerCopies; ++i) {
      std::memcpy(page->buffer + kMarkerAt + 16 * i, kMarker, 16);
    }
    result = TxnMarkPageChanged(transaction, page, 1);
  }
  // The result goes in by address: the finish sees whether the steps above succeeded, and what it
  // leaves there is what the caller gets. The early return above skips this because no transaction
  // was begun.
  TxnFinish(transaction, &result);
  return result;
}

// The page as this context reads it now, from storage.
bool ReadsMarker(VaultContext* context, uint32_t page_number) {
  // Without the drop, a copy cached in clear could answer, and the read would say nothing about
  // the key or the stored bytes.
  PageCacheDropFrom(&context->page_cache, 0);
  PageDescriptor* page = nullptr;
  // A read that fails and a page that comes back without the marker both give false, so callers
  // can't tell a refused read from a wrongly decrypted one.
  if (TxnManagerReadPage(&context->transactions, page_number, 0, &page, nullptr) != kVaultOk) {
    return false;
  }
  bool marked = HoldsMarker(page->buffer, kPage);
  // The buffer is the cache's, so it is scanned before the page is released and not touched
  // afterwards.
  PageCacheRelease(&context->page_cache, page);
  return marked;
}

// Operations pile up in call order, while done and total keep just the latest report. After a
// change, front and back give its first and last operation and the counts give its final state.
struct Progress {
  std::vector<int> operations;
  uint64_t done = 0;
  uint64_t total = 0;
};

int RecordProgress(void* data, int operation, int, uint64_t done, uint64_t total, int, uint8_t*) {
  auto* progress = static_cast<Progress*>(data);
  progress->operations.push_back(operation);
  progress->done = done;
  progress->total = total;
  return kVaultOk;
}

// The volume id from the header goes into the hash beside the password, so the expected value must
// come from the context whose header it is compared with. A failed hash marks the test as failed
// but still returns a vector of full length.
std::vector<uint8_t> CheckValueFor(VaultContext* context, EncryptionMode mode,
                                   const uint8_t* password, uint32_t length) {
  std::vector<uint8_t> value(kPasswordHashBytes);
  EXPECT_EQ(CryptoHashPassword(&context->crypto, mode, password, length,
                               VaultHeaderField(context, kHeaderVolumeId), value.data(), 0),
            kVaultOk);
  return value;
}

// Copies the check value out of the header in memory, not out of storage.
std::vector<uint8_t> StoredCheckValue(VaultContext* context) {
  return std::vector<uint8_t>(context->header + kHeaderPasswordCheck,
                              context->header + kHeaderPasswordCheck + kPasswordHashBytes);
}

// Counts pages from the first bitmap page on whose committed bit is set and whose pending bit is
// clear. Pages before that one are left out, and a page whose bits can't be read is skipped
// without an error.
uint32_t CommittedPages(VaultContext* context) {
  PageAllocator* allocator = &context->page_allocator;
  uint32_t used = 0;
  for (uint32_t page = allocator->first_bitmap_page; page < allocator->total_pages; ++page) {
    uint8_t committed = 0;
    uint8_t pending = 0;
    if (PageAllocatorGetBits(allocator, page, &committed, &pending) == kVaultOk) {
      used += committed == 1 && pending == 0 ? 1 : 0;
    }
  }
  return used;
}

// Starts from a clear vault with twelve committed pages full of the marker, whose numbers stay in
// pages_ so that they can be found again after a change or a reopen.
class ChangeEncryption : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = NewContext();
    storage_.Install(context_.get());
    ASSERT_EQ(VaultFormat(context_.get(), 0, kPage, nullptr, 0, 1), kVaultOk);
    for (int i = 0; i < 12; ++i) {
      uint32_t page = 0;
      ASSERT_EQ(CommitMarkedPage(context_.get(), &page), kVaultOk);
      pages_.push_back(page);
    }
    // The control for the later searches: the marker does show in raw clear bytes, so its absence
    // after a change means something.
    ASSERT_TRUE(HoldsMarker(storage_.Bytes()));
  }

  // Without a password: an encrypted vault's keys are not ready.
  void Reopen() {
    // The storage object carries the bytes from one context to the next; cached pages and keys go
    // with the old context, so what is read afterwards comes from what was stored.
    ASSERT_EQ(VaultClose(context_.get()), kVaultOk);
    context_ = NewContext();
    storage_.Install(context_.get());
    ASSERT_EQ(VaultOpen(context_.get(), 0), kVaultOk);
  }

  bool ReadsEveryMarker() {
    for (uint32_t page : pages_) {
      if (!ReadsMarker(context_.get(), page)) return false;
    }
    return true;
  }

  // Declared before the context, so it is destroyed after it and outlives the context that it is
  // installed in.
  CrashStorage storage_;
  ContextPtr context_;
  std::vector<uint32_t> pages_;
};

TEST_F(ChangeEncryption, ToAnEncryptedModeAndBackRewritesEveryPage) {
  struct Case {
    EncryptionMode asked;
    EncryptionMode stored;
  };
  // Mode 1 is stored as 2, while 6 is stored as itself. The second turn starts from the clear
  // vault that the first one leaves.
  for (Case c : {Case{1, 2}, Case{6, 6}}) {
    SCOPED_TRACE(int(c.asked));
    Progress progress;
    // Taken before the change, as this is the count that the last progress report must reach, both
    // as done and as total.
    uint32_t used = CommittedPages(context_.get());
    ASSERT_EQ(VaultChangeEncryption(context_.get(), c.asked, kPassword, kPasswordLength, &progress,
                                    RecordProgress),
              kVaultOk);
    EXPECT_FALSE(HoldsMarker(storage_.Bytes()));
    EXPECT_EQ(VaultGetEncryptionMode(context_.get()), c.stored);
    EXPECT_EQ(StoredCheckValue(context_.get()),
              CheckValueFor(context_.get(), c.stored, kPassword, kPasswordLength));
    EXPECT_EQ(progress.operations.front(), kProgressEncryptionChange);
    EXPECT_EQ(progress.operations.back(), kProgressEncryptionChange);
    EXPECT_EQ(progress.done, used);
    EXPECT_EQ(progress.total, used);
    // Read back under the new key, in this context and the next.
    EXPECT_TRUE(ReadsEveryMarker());
    Reopen();
    // Opening works without a password, but the keys stay unready until the right one is set. The
    // wrong one is tried first, which also shows that a refused attempt doesn't spoil the next.
    EXPECT_EQ(VaultGetStateFlags(context_.get()) & kStateKeysReady, 0u);
    EXPECT_FALSE(ReadsMarker(context_.get(), pages_[0]));
    EXPECT_EQ(VaultSetPassword(context_.get(), kNewPassword, kNewPasswordLength),
              kVaultInvalidPassword);
    ASSERT_EQ(VaultSetPassword(context_.get(), kPassword, kPasswordLength), kVaultOk);
    EXPECT_NE(VaultGetStateFlags(context_.get()) & kStateKeysReady, 0u);
    EXPECT_TRUE(ReadsEveryMarker());

    // Back in clear, with the check value of the password given.
    progress = Progress{};
    // The password given here isn't the one in force. The change passes because the keys are
    // already set, and the given password just supplies the new check value.
    ASSERT_EQ(VaultChangeEncryption(context_.get(), 0, kNewPassword, kNewPasswordLength, &progress,
                                    RecordProgress),
              kVaultOk);
    EXPECT_EQ(progress.operations.back(), kProgressDecryptionChange);
    std::vector<uint8_t> bytes = storage_.Bytes();
    for (uint32_t page : pages_) {
      // Each page must hold its marker at its old place, so page 5 is looked up at byte 5 * 512 =
      // 2560. Widening to size_t comes before the multiplication, which keeps the offset from
      // wrapping at 32 bits.
      EXPECT_TRUE(HoldsMarker(bytes.data() + size_t{page} * kPage, kPage)) << page;
    }
    EXPECT_EQ(VaultGetEncryptionMode(context_.get()), 0);
    // The header names mode 0, yet the check value is the one hashed for mode 2.
    EXPECT_EQ(StoredCheckValue(context_.get()),
              CheckValueFor(context_.get(), 2, kNewPassword, kNewPasswordLength));
    Reopen();
    EXPECT_TRUE(ReadsEveryMarker());
  }
}

TEST_F(ChangeEncryption, EncryptedToEncryptedTakesTheNewPasswordOnly) {
  ASSERT_EQ(VaultChangeEncryption(context_.get(), 2, kPassword, kPasswordLength, nullptr, nullptr),
            kVaultOk);
  // The old password isn't passed again: this context still has the keys from the first change,
  // and it needs them to read the pages that it rewrites.
  ASSERT_EQ(
      VaultChangeEncryption(context_.get(), 6, kNewPassword, kNewPasswordLength, nullptr, nullptr),
      kVaultOk);
  EXPECT_FALSE(HoldsMarker(storage_.Bytes()));
  Reopen();
  EXPECT_EQ(VaultSetPassword(context_.get(), kPassword, kPasswordLength), kVaultInvalidPassword);
  ASSERT_EQ(VaultSetPassword(context_.get(), kNewPassword, kNewPasswordLength), kVaultOk);
  EXPECT_TRUE(ReadsEveryMarker());
}

TEST_F(ChangeEncryption, RefusalsLeaveTheVaultAsItWas) {
  ASSERT_EQ(VaultChangeEncryption(context_.get(), 2, kPassword, kPasswordLength, nullptr, nullptr),
            kVaultOk);
  Reopen();
  std::vector<uint8_t> before = storage_.Bytes();
  // Keys not ready: nothing can be read to be rewritten.
  EXPECT_EQ(VaultChangeEncryption(context_.get(), 0, kPassword, kPasswordLength, nullptr, nullptr),
            kVaultInvalidPassword);
  ASSERT_EQ(VaultSetPassword(context_.get(), kPassword, kPasswordLength), kVaultOk);
  // Taken once the password is set, so the comparison after the loop covers just the three refused
  // changes.
  before = storage_.Bytes();
  struct Case {
    EncryptionMode mode;
    int result;
  };
  // Password and keys are right for all three, so the mode alone decides. 0x43 has an error of its
  // own, unlike 0x42 and 7.
  for (Case c : {Case{0x42, kVaultInvalidParameter}, Case{0x43, kVaultNoCustomEncryption},
                 Case{7, kVaultInvalidParameter}}) {
    SCOPED_TRACE(int(c.mode));
    EXPECT_EQ(
        VaultChangeEncryption(context_.get(), c.mode, kPassword, kPasswordLength, nullptr, nullptr),
        c.result);
  }
  EXPECT_EQ(storage_.Bytes(), before);
  // A transaction running: the vault is flushed, and nothing else changes.
  Transaction* transaction = nullptr;
  ASSERT_EQ(VaultBeginTransaction(context_.get(), &transaction), kVaultOk);
  // The flush may write, so the raw bytes aren't compared here; the mode, the hidden marker and
  // the readable pages stand in for that.
  EXPECT_EQ(VaultChangeEncryption(context_.get(), 0, kPassword, kPasswordLength, nullptr, nullptr),
            kVaultSharingViolation);
  TxnRollback(transaction);
  EXPECT_EQ(VaultGetEncryptionMode(context_.get()), 2);
  EXPECT_FALSE(HoldsMarker(storage_.Bytes()));
  EXPECT_TRUE(ReadsEveryMarker());

  ASSERT_EQ(VaultClose(context_.get()), kVaultOk);
  context_ = NewContext();
  storage_.Install(context_.get());
  // Opened with 1 instead of 0, the vault still takes its password, but the change is refused as
  // read-only.
  ASSERT_EQ(VaultOpen(context_.get(), 1), kVaultOk);
  ASSERT_EQ(VaultSetPassword(context_.get(), kPassword, kPasswordLength), kVaultOk);
  EXPECT_EQ(VaultChangeEncryption(context_.get(), 0, kPassword, kPasswordLength, nullptr, nullptr),
            kVaultReadOnly);
  // This context has neither storage nor an open vault, so the refusal has to come before any page
  // is needed.
  ContextPtr closed = NewContext();
  EXPECT_EQ(VaultChangeEncryption(closed.get(), 0, kPassword, kPasswordLength, nullptr, nullptr),
            kVaultNotOpen);
}

// How many of the marker's 32-byte slices the raw bytes hold anywhere a
// page payload may put them (32-byte steps, as pages and payloads align).
size_t SlicesFound(const std::vector<uint8_t>& raw, const std::vector<uint8_t>& marker) {
  constexpr size_t kSlice = 32;
  // The views point into raw and copy nothing, so the set is valid just as long as raw is neither
  // changed nor freed. A set makes each lookup cheap, though both inputs have thousands of slices.
  std::unordered_set<std::string_view> windows;
  for (size_t at = 0; at + kSlice <= raw.size(); at += kSlice) {
    windows.emplace(reinterpret_cast<const char*>(raw.data() + at), kSlice);
  }
  size_t found = 0;
  for (size_t at = 0; at + kSlice <= marker.size(); at += kSlice) {
    // Adds 1 or 0 for each slice of the marker, however often raw repeats it. For 65536 bytes the
    // result is therefore at most 65536 / 32 = 2048.
    found += windows.count({reinterpret_cast<const char*>(marker.data() + at), kSlice});
  }
  return found;
}

int WriteFile(ObjectVault& vault, const std::string& name, const std::vector<uint8_t>& data) {
  handles_test::HandlePtr handle;
  int result = handles_test::OpenHandle(vault, name, handles_test::kReadWrite, &handle);
  if (result == kVaultOk) result = handles_test::WriteAll(handle.get(), 0, data);
  // The handle is closed even when the write failed, and the earlier error is the one that is
  // returned.
  if (handle != nullptr) KeepFirstError(&result, FileHandleClose(handle.get()));
  return result;
}

// A 64 KiB file written in parts with flushes between, half of it written
// again, and a handle still open with unflushed data when the change runs;
// and a file deleted before it, whose data only free pages hold.
TEST(ChangeEncryptionOfFiles, AMarkerFileIsNowhereInTheRawVaultUnderAnEncryptedMode) {
  constexpr size_t kMarkerBytes = 65536;
  constexpr size_t kPart = kMarkerBytes / 4;
  ObjectVault vault(4096, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  // Set to 0 so that the pages freed by the delete stay in the vault; the control below must still
  // find the deleted file's bytes there.
  ASSERT_EQ(VaultSetAutoCompact(vault.context(), 0, nullptr, nullptr), kVaultOk);
  ASSERT_EQ(namespace_test::CreateFile(vault, u"/marker"), kVaultOk);
  ASSERT_EQ(namespace_test::CreateFile(vault, u"/gone"), kVaultOk);
  std::vector<uint8_t> marker = handles_test::Pattern(kMarkerBytes, 0x5EED);
  // A different second argument gives the two files different contents, so slices of one aren't
  // counted for the other.
  std::vector<uint8_t> deleted = handles_test::Pattern(kMarkerBytes, 0xDE1E7ED);
  const size_t slices = kMarkerBytes / 32;
  {
    handles_test::HandlePtr handle;
    ASSERT_EQ(handles_test::OpenHandle(vault, "marker", handles_test::kReadWrite, &handle),
              kVaultOk);
    // Four parts of 16384 bytes, each flushed before the next is written.
    for (size_t at = 0; at < kMarkerBytes; at += kPart) {
      std::vector<uint8_t> part(marker.begin() + at, marker.begin() + at + kPart);
      ASSERT_EQ(handles_test::WriteAll(handle.get(), at, part), kVaultOk);
      ASSERT_EQ(StreamFlush(handle.get()), kVaultOk);
    }
    std::vector<uint8_t> half(marker.begin(), marker.begin() + kMarkerBytes / 2);
    ASSERT_EQ(handles_test::WriteAll(handle.get(), 0, half), kVaultOk);
    ASSERT_EQ(StreamFlush(handle.get()), kVaultOk);
    ASSERT_EQ(WriteFile(vault, "gone", deleted), kVaultOk);
    ASSERT_EQ(VaultDeleteFile(vault.context(), u"/gone"), kVaultOk);
    // The clear vault is the control: it holds every slice of both.
    ASSERT_EQ(SlicesFound(vault.storage().Bytes(), marker), slices);
    ASSERT_EQ(SlicesFound(vault.storage().Bytes(), deleted), slices);
    // Not flushed on purpose: the first 32 KiB of the pattern go to offset 16384, so the handle
    // holds changed data when the encryption starts.
    ASSERT_EQ(handles_test::WriteAll(handle.get(), kMarkerBytes / 4, half), kVaultOk);
    ASSERT_EQ(
        VaultChangeEncryption(vault.context(), 2, kPassword, kPasswordLength, nullptr, nullptr),
        kVaultOk);
    // Puts the full pattern back through the handle opened before the change, so these writes have
    // to reach storage under the new key.
    ASSERT_EQ(handles_test::WriteAll(handle.get(), 0, marker), kVaultOk);
    ASSERT_EQ(FileHandleClose(handle.get()), kVaultOk);
  }
  ASSERT_EQ(VaultFlush(vault.context()), kVaultOk);
  EXPECT_EQ(SlicesFound(vault.storage().Bytes(), marker), 0u);
  EXPECT_EQ(SlicesFound(vault.storage().Bytes(), deleted), 0u);
  // Shows that the slices are missing from the raw bytes because they are encrypted, not because
  // the data was lost.
  EXPECT_EQ(handles_test::FileBytes(vault, "marker"), marker);

  ASSERT_EQ(vault.Reopen(), kVaultOk);
  ASSERT_EQ(VaultSetPassword(vault.context(), kPassword, kPasswordLength), kVaultOk);
  EXPECT_EQ(handles_test::FileBytes(vault, "marker"), marker);
  ASSERT_EQ(VaultChangeEncryption(vault.context(), 0, kPassword, kPasswordLength, nullptr, nullptr),
            kVaultOk);
  // Once the vault is in clear again the full count returns, which confirms that the search itself
  // still works.
  EXPECT_EQ(SlicesFound(vault.storage().Bytes(), marker), slices);
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_EQ(handles_test::FileBytes(vault, "marker"), marker);
  EXPECT_TRUE(vault.Walk().empty());
}

TEST(FileEncryptionDefaults, TheContextKeepsCopiesAndEmptyOnesClear) {
  CrashStorage storage;
  ContextPtr context = NewContext();
  storage.Install(context.get());
  ASSERT_EQ(VaultFormat(context.get(), 0, kPage, nullptr, 0, 1), kVaultOk);
  // The arrays have no closing zero, so the lengths 4 and 3 are all that marks their ends.
  uint8_t open[] = {'o', 'p', 'e', 'n'};
  uint8_t fresh[] = {'n', 'e', 'w'};
  ASSERT_EQ(VaultSetFileEncryptionDefaults(context.get(), 6, open, 4, fresh, 3), kVaultOk);
  // Overwriting the caller's arrays would show through below if the context had kept their
  // addresses.
  open[0] = fresh[0] = 'X';
  EXPECT_EQ(context->default_file_mode, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(context->file_open_password),
                        context->file_open_password_length),
            "open");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(context->file_new_password),
                        context->file_new_password_length),
            "new");
  // Two ways to be empty: a null pointer with length 4, and a valid pointer with length 0. Both
  // must leave a null pointer and a zero length, so the 4 may not survive.
  ASSERT_EQ(VaultSetFileEncryptionDefaults(context.get(), 2, nullptr, 4, fresh, 0), kVaultOk);
  EXPECT_EQ(context->default_file_mode, 2);
  EXPECT_EQ(context->file_open_password, nullptr);
  EXPECT_EQ(context->file_open_password_length, 0u);
  EXPECT_EQ(context->file_new_password, nullptr);
  EXPECT_EQ(context->file_new_password_length, 0u);
}

}  // namespace
}  // namespace properties_test
}  // namespace corvenna
