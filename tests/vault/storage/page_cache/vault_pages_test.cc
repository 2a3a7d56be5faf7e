// The vault's page hooks: the page-size rule, the cache's budget, the
// bound on reads set by the header's vault length, read-only writes, and
// the page keys attached for the header's encryption mode.
#include "vault/storage/vault_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/vault/storage/page_cache/page_cache_fixture.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/key_record.h"
#include "vault/storage/page_crypto.h"
#include "vault/storage/password_hash.h"

namespace corvenna {
namespace {

// Drives the vault's page hooks through a live page cache on the fixture's storage and checks both
// the results and the bytes that reach that storage. The fixtures build on one another: the first
// can record diagnostics, the second gives the crypto context a vault id and derives keys
// directly, the third takes mode, id and password check value from header bytes. They share the
// fixture's context_, so page size, header and keys have to be set there before the step that
// reads them. A dirty page is either written through at once or left until the cache is destroyed,
// and several tests depend on which of the two happens.
TEST(VaultCheckPageSizeTest, OnlyPowersOfTwoFrom512To65536) {
  struct Case {
    uint32_t size;
    int result;
  };
  // 768 and 1536 have two bits set, so they fail although they lie inside the range. 256, 131072
  // and 0x80000000 are powers of two and fail on the range alone. 0 needs care because it passes
  // the usual n & (n - 1) test.
  const Case cases[] = {{0, kVaultInvalidParameter},
                        {256, kVaultInvalidParameter},
                        {511, kVaultInvalidParameter},
                        {512, kVaultOk},
                        {768, kVaultInvalidParameter},
                        {1536, kVaultInvalidParameter},
                        {4096, kVaultOk},
                        {65536, kVaultOk},
                        {131072, kVaultInvalidParameter},
                        {0x80000000u, kVaultInvalidParameter}};
  for (const Case& c : cases) EXPECT_EQ(VaultCheckPageSize(c.size), c.result) << c.size;
}

struct Report {
  uint8_t kind, area;
  uint16_t site;
  uint32_t value;
};

class VaultPagesTest : public PageCacheFixture {
 protected:
  // Static because the sink takes a plain function and a context pointer. The context has to be a
  // std::vector<Report>, which is what DiagnosticSinkInit is given below.
  static void Record(void* context, uint8_t kind, uint8_t area, uint16_t site, uint32_t value) {
    static_cast<std::vector<Report>*>(context)->push_back({kind, area, site, value});
  }
  // Stays empty unless a test installs Record as the sink.
  std::vector<Report> reports_;
};

TEST_F(VaultPagesTest, CacheBudgetIs16MiBLessOnePage) {
  struct Case {
    uint32_t page_size, capacity;
    uint8_t journaling, defer_writes;
  };
  // Capacity is 16 MiB divided by the page size, less one: 16777216 / 4096 = 4096, so 4095, and
  // 16777216 / 65536 = 256, so 255. Deferred writing is expected exactly in the rows without
  // journaling.
  const Case cases[] = {{512, 32767, 0, 1}, {4096, 4095, 1, 0}, {65536, 255, 0, 1}};
  for (const Case& c : cases) {
    // Both settings go in before the cache is created, as creation takes them from the context.
    // The destroy at the end of the round lets the next row create a cache on the same context.
    context_->page_size = c.page_size;
    context_->journaling = c.journaling;
    ASSERT_EQ(VaultCreatePageCache(context_), kVaultOk);
    EXPECT_EQ(cache()->capacity, c.capacity);
    EXPECT_EQ(cache()->free_maximum, 64u);
    EXPECT_EQ(cache()->defer_writes, c.defer_writes);
    EXPECT_EQ(VaultDestroyPageCache(context_), kVaultOk);
  }
  // Creation fails with the same result that the size check gives for 768.
  context_->page_size = 768;
  EXPECT_EQ(VaultCreatePageCache(context_), kVaultInvalidParameter);
}

// Unbuffered host files need every transfer buffer on a 4096-byte boundary.
TEST_F(VaultPagesTest, PageScratchAndPrivateBuffersAreAligned) {
  ASSERT_EQ(VaultCreatePageCache(context_), kVaultOk);
  PageDescriptor* cached = nullptr;
  PageDescriptor* header = nullptr;
  uint8_t* scratch = nullptr;
  // With 0 as the last argument the page is handed out without being read from storage; tests that
  // want a read pass 1.
  ASSERT_EQ(PageCacheGetPage(cache(), &cached, 3, 1, 0), kVaultOk);
  ASSERT_EQ(PageCacheAllocPage(cache(), &header, 0, 0), kVaultOk);
  ASSERT_EQ(PageCacheTakeScratch(cache(), &scratch), kVaultOk);
  // The three buffers come from different calls: a page held by the cache, a private page and a
  // scratch buffer. Each has to meet the alignment by itself.
  for (const uint8_t* buffer : {cached->buffer, header->buffer, scratch}) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % kPageBufferAlignment, 0u);
  }
  EXPECT_EQ(std::vector<uint8_t>(header->buffer, header->buffer + kPage),
            std::vector<uint8_t>(kPage, 0));
  // Each buffer goes back by the call that matches how it was obtained, before the cache is
  // destroyed.
  PageCacheReturnScratch(cache(), scratch);
  PageCacheFreePage(cache(), header);
  PageCacheRelease(cache(), cached);
  EXPECT_EQ(VaultDestroyPageCache(context_), kVaultOk);
}

// Pages count from 0: the page equal to the length is already outside.
TEST_F(VaultPagesTest, ReadAtOrPastTheVaultLengthIsCorruption) {
  DiagnosticSinkInit(&context_->diagnostics, &reports_, Record);
  ASSERT_EQ(VaultCreatePageCache(context_), kVaultOk);
  PageDescriptor* page = nullptr;
  // The last page inside the vault, which must read without a report. The page is private, so its
  // key can be changed below to ask for other numbers with the same descriptor.
  ASSERT_EQ(PageCacheAllocPage(cache(), &page, kVaultPages - 1, 0), kVaultOk);
  EXPECT_EQ(VaultReadPage(context_, page), kVaultOk);
  EXPECT_TRUE(reports_.empty());
  // Baseline taken after the good read; the refused reads must not add to it.
  size_t reads = storage_.OperationCount();
  // kVaultPages itself catches a bound that is off by one. 0xFFFFFFFF catches a check that adds 1
  // before comparing, since the sum would wrap to 0 and look inside.
  for (uint32_t outside : {kVaultPages, kVaultPages + 1, 0xFFFFFFFFu}) {
    page->item.key = outside;
    EXPECT_EQ(VaultReadPage(context_, page), kVaultCorrupted) << outside;
    // Fatal on purpose: back() on an empty vector is undefined.
    ASSERT_FALSE(reports_.empty());
    const Report& report = reports_.back();
    EXPECT_EQ(report.kind, 0);
    EXPECT_EQ(report.area, 26);
    EXPECT_EQ(report.site, 17170);
    EXPECT_EQ(report.value, outside);
  }
  EXPECT_EQ(storage_.OperationCount(), reads);  // refused before the storage
  PageCacheFreePage(cache(), page);

  context_->header = nullptr;  // no header: nothing is inside the vault yet
  PageDescriptor* got = nullptr;
  // Page 0 would pass any bound above zero, so this refusal can come only from the missing header.
  EXPECT_EQ(PageCacheGetPage(cache(), &got, 0, 1, 1), kVaultCorrupted);
  EXPECT_EQ(VaultDestroyPageCache(context_), kVaultOk);
}

TEST_F(VaultPagesTest, WriteOnAReadOnlyVaultIsRefused) {
  ASSERT_EQ(VaultCreatePageCache(context_), kVaultOk);
  PageDescriptor* page = nullptr;
  ASSERT_EQ(PageCacheAllocPage(cache(), &page, 2, 0), kVaultOk);
  std::memset(page->buffer, 0x3C, kPage);
  // The last argument asks for write-through, and the storage's record of the operation shows that
  // it was passed on.
  ASSERT_EQ(VaultWritePage(context_, page, page->buffer, 1), kVaultOk);
  EXPECT_EQ(OnStorage(2), std::vector<uint8_t>(kPage, 0x3C));
  EXPECT_TRUE(storage_.Records().back().write_through);
  size_t operations = storage_.OperationCount();
  // Set after a write that worked, with the same page and buffer, so that the flag is the only
  // thing that can explain the refusal. The unchanged operation count shows that it comes before
  // the storage is touched.
  context_->read_only = kReadOnlyStorage;
  EXPECT_EQ(VaultWritePage(context_, page, page->buffer, 0), kVaultReadOnly);
  EXPECT_EQ(storage_.OperationCount(), operations);
  PageCacheFreePage(cache(), page);
  EXPECT_EQ(VaultDestroyPageCache(context_), kVaultOk);
}

TEST_F(VaultPagesTest, FreeingTheContextWritesThePagesStillCached) {
  ASSERT_EQ(VaultCreatePageCache(context_), kVaultOk);
  PageDescriptor* page = nullptr;
  ASSERT_EQ(PageCacheGetPage(cache(), &page, 2, 1, 0), kVaultOk);
  Fill(page, 1, kDataType);
  // These flags leave the page dirty in the cache; the ones in WriteThrough below send it to
  // storage at once.
  ASSERT_EQ(PageCacheMarkDirty(cache(), page, 0, 0, 1, 0), kVaultOk);
  EXPECT_EQ(OnStorage(2), std::vector<uint8_t>(kPage, 0));  // deferred
  context_->header_page = nullptr;                          // the fixture's own
  context_->header = nullptr;
  // The page is still held and dirty here, and nothing has flushed it, so the free itself has to
  // write it. The write succeeds without a header, unlike a read, which needs the vault length.
  EXPECT_EQ(VaultContextFree(context_), kVaultOk);
  // The context is gone, and cache() with it, so the fixture must not reach for either again.
  context_ = nullptr;
  EXPECT_EQ(OnStorage(2), PlainPage(2, 1, kDataType));
}

class EncryptedVaultPagesTest : public VaultPagesTest {
 protected:
  void SetUp() override {
    VaultPagesTest::SetUp();
    // This stores a pointer, not the bytes. kVaultId is a static array, so it outlives the
    // context.
    context_->crypto.vault_id = kVaultId;
  }
  // Derives the keys without a header or a password check. The function returns void because the
  // ASSERT macros need that; WriteThrough returns a pointer and so uses EXPECT. The length leaves
  // out the closing NUL: 13 bytes for this password.
  void SetUpKeys() {
    static const uint8_t kPassword[] = "correct horse";
    ASSERT_EQ(CryptoSetupKeys(&context_->crypto, &context_->keys, kAlgorithmXtsAes256, kPassword,
                              sizeof(kPassword) - 1, 0x5EED, 0, 0),
              kVaultOk);
  }
  // Puts a filled page on storage at once and returns it still held, so that the caller can
  // compare the cached image with the stored one. The caller has to release it.
  PageDescriptor* WriteThrough(uint32_t page, uint32_t version, uint8_t type) {
    PageDescriptor* descriptor = nullptr;
    EXPECT_EQ(PageCacheGetPage(cache(), &descriptor, page, 1, 0), kVaultOk);
    Fill(descriptor, version, type);
    // Goes in after Fill, as it replaces the first four bytes of the image. The body's cipher
    // takes the stored checksum as an input, so a known value lets a test decrypt the page by
    // itself.
    std::memcpy(descriptor->buffer, &kStoredChecksum, 4);
    EXPECT_EQ(PageCacheMarkDirty(cache(), descriptor, 1, 1, 0, 1), kVaultOk);
    return descriptor;
  }
  static constexpr uint8_t kVaultId[kVaultIdBytes] = {1, 2,  3,  4,  5,  6,  7,  8,
                                                      9, 10, 11, 12, 13, 14, 15, 16};
  static constexpr uint32_t kStoredChecksum = 0xC0FFEE11;
};

TEST_F(EncryptedVaultPagesTest, BodiesAreStoredEncryptedAndTheCachedImageStaysPlain) {
  SetUpKeys();
  ASSERT_EQ(VaultCreatePageCache(context_), kVaultOk);
  struct Case {
    uint32_t page;
    uint8_t type;
    bool encrypted;
  };
  // Data pages are stored encrypted, while bitmap pages stay in the clear even though the keys are
  // ready.
  for (const Case& c : {Case{5, kDataType, true}, Case{6, kBitmapType, false}}) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type));
    PageDescriptor* page = WriteThrough(c.page, 3, c.type);
    // Copied after the write. Had the page been encrypted in place, this would hold the cipher
    // text, and the comparison with storage below would fail.
    std::vector<uint8_t> plain(page->buffer, page->buffer + kPage);
    EXPECT_EQ(VersionOf(page->buffer, c.page), 3u);
    std::vector<uint8_t> stored = OnStorage(c.page);
    // The page header is stored in the clear for both types; encryption starts at kPageHeaderSize.
    EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + kPageHeaderSize, plain.begin()));
    EXPECT_EQ(stored != plain, c.encrypted);
    // The body decrypts as unit <page number> with the stored checksum.
    if (c.encrypted) {
      ASSERT_EQ(CryptoDecryptUnit(&context_->crypto, &context_->keys.decrypting,
                                  stored.data() + kPageHeaderSize, kPage - kPageHeaderSize, c.page,
                                  kStoredChecksum),
                kVaultOk);
    }
    // The data page was decrypted in place just above and the bitmap page was never encrypted, so
    // one comparison serves both.
    EXPECT_EQ(stored, plain);
    PageCacheRelease(cache(), page);

    // Dropping the page forces the next get to read it from storage and so to take the decrypting
    // path.
    PageCacheDropFrom(cache(), c.page);
    ASSERT_EQ(PageCacheGetPage(cache(), &page, c.page, 1, 1), kVaultOk);
    EXPECT_EQ(std::vector<uint8_t>(page->buffer, page->buffer + kPage), plain);
    PageCacheRelease(cache(), page);
  }
  EXPECT_EQ(VaultDestroyPageCache(context_), kVaultOk);
}

// Keys named by the header but not derived yet: nothing is read or written
// in the clear by mistake.
TEST_F(EncryptedVaultPagesTest, PagesOfAVaultWhoseKeysAreNotReadyFailWithMinus16) {
  // Names the algorithm without deriving a key, which leaves the pair not ready.
  KeyPairInit(&context_->keys, kAlgorithmXtsAes256);
  ASSERT_EQ(VaultCreatePageCache(context_), kVaultOk);
  PageDescriptor* page = nullptr;
  EXPECT_EQ(PageCacheGetPage(cache(), &page, 7, 1, 1), kVaultInvalidPassword);
  EXPECT_EQ(page, nullptr);
  // The same page is handed out when no read is asked for, since there is nothing to decrypt.
  ASSERT_EQ(PageCacheGetPage(cache(), &page, 7, 1, 0), kVaultOk);
  Fill(page, 1, kDataType);
  EXPECT_EQ(PageCacheMarkDirty(cache(), page, 1, 1, 0, 1), kVaultInvalidPassword);
  // A refused write leaves the page dirty, so its contents are not taken for stored.
  EXPECT_NE(page->flags & kPageDirty, 0u);
  EXPECT_EQ(OnStorage(7), std::vector<uint8_t>(kPage, 0));
  PageCacheRelease(cache(), page);
  // Destroying the cache tries the dirty page again, meets the same refusal and passes that result
  // on.
  EXPECT_EQ(VaultDestroyPageCache(context_), kVaultInvalidPassword);
}

// Keys attached for the header's mode, with the password that an encrypted
// header's check value accepts.
class VaultCryptoAttachTest : public EncryptedVaultPagesTest {
 protected:
  // Goes into the check value and into the key derivation, so FormatHeader and GivePassword have
  // to use the same one.
  static constexpr uint32_t kVolumeId = 0x5EED;
  static constexpr uint8_t kNoVaultId[kVaultIdBytes] = {};

  void SetUp() override {
    EncryptedVaultPagesTest::SetUp();
    context_->crypto.vault_id = nullptr;  // attach points it at the header's id
    // VaultCryptoAttach works from the header, so the ids are placed in its bytes before a test
    // attaches.
    std::memcpy(header_.data() + kHeaderVaultId, kVaultId, kVaultIdBytes);
    StoreLe32(header_.data() + kHeaderVolumeId, kVolumeId);
  }
  // A header of the mode, whose check value is the password's when the
  // mode encrypts.
  void FormatHeader(EncryptionMode mode, const char* password) {
    header_[kHeaderEncryptionMode] = mode;
    if (mode == 0) return;
    // A separate crypto context, so that the one under test holds nothing but what attaching gave
    // it.
    CryptoContext crypto{};
    CryptoSetVaultId(&crypto, kVaultId);
    ASSERT_EQ(CryptoHashPassword(&crypto, mode, Bytes(password), Length(password), kVolumeId,
                                 header_.data() + kHeaderPasswordCheck, 0),
              kVaultOk);
  }
  // What giving a password does: check it against the header, then set up
  // the keys with the variant that matched.
  bool GivePassword(const char* password) {
    EncryptionMode mode = VaultGetEncryptionMode(context_);
    bool match = false;
    // A wrong password is not an error: the call returns kVaultOk and leaves match false, so match
    // is what has to be tested. The check runs before the key setup because it also fills in
    // hash_variant, which the setup needs.
    EXPECT_EQ(
        CryptoCheckPassword(&context_->crypto, mode, Bytes(password), Length(password), kVolumeId,
                            header_.data() + kHeaderPasswordCheck, &match, &context_->hash_variant),
        kVaultOk);
    // The keys are left as they were, so an encrypted vault's pages stay refused.
    if (!match) return false;
    EXPECT_EQ(CryptoSetupKeys(&context_->crypto, &context_->keys, mode, Bytes(password),
                              Length(password), kVolumeId, 0, context_->hash_variant),
              kVaultOk);
    return true;
  }
  // Loads the page afresh from storage.
  int Load(uint32_t page, std::vector<uint8_t>* image) {
    // Without this a cached image could be returned, and neither the keys nor the storage would be
    // tried.
    PageCacheDropFrom(cache(), page);
    PageDescriptor* descriptor = nullptr;
    int result = PageCacheGetPage(cache(), &descriptor, page, 1, 1);
    if (result != kVaultOk) return result;
    image->assign(descriptor->buffer, descriptor->buffer + kPage);
    PageCacheRelease(cache(), descriptor);
    return kVaultOk;
  }
  static const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }
  static uint32_t Length(const char* text) { return uint32_t(std::strlen(text)); }
  // Stands in where only the presence of a hook matters; it leaves the output buffer untouched.
  static int NoCipher(void*, const uint8_t*, uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                      uint32_t, uint8_t*, uint32_t) {
    return kVaultOk;
  }
  // The first argument is the context given to CryptoSetHooks, here the list of ids. The id's
  // bytes are copied at the time of the call, so the list shows what the pointer led to at that
  // moment.
  static int RecordVaultId(void* ids, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                           const uint8_t* vault_id, uint32_t length, uint8_t*, uint32_t) {
    static_cast<std::vector<std::vector<uint8_t>>*>(ids)->emplace_back(vault_id, vault_id + length);
    return kVaultOk;
  }
};

TEST_F(VaultCryptoAttachTest, KeysNameTheHeadersModeAndModesNoSetUpCanServeAreRefused) {
  struct Case {
    EncryptionMode mode;
    bool cipher_hooks;
    int result;
  };
  // 0x03 appears with and without hooks and attaches both times, so attaching checks the mode and
  // not the hooks. The refused rows must leave the context as if nothing had been attached.
  const Case cases[] = {
      {0x00, false, kVaultOk},
      {0x02, false, kVaultOk},
      {0x06, false, kVaultOk},
      {0x03, true, kVaultOk},
      {0x01, false, kVaultInvalidParameter},  // the default cipher is never stored
      {0x42, false, kVaultInvalidParameter},
      {0xE2, false, kVaultInvalidParameter},
      {0x1F, false, kVaultInvalidParameter},
      // The application installs its hooks on the open vault: their
      // absence is found when the keys are set up.
      {0x03, false, kVaultOk},
      {0x22, false, kVaultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
    UnitCipherHook cipher = c.cipher_hooks ? NoCipher : nullptr;
    // Installed anew for each row, so that hooks from the row before do not carry over.
    CryptoSetHooks(&context_->crypto, nullptr, nullptr, nullptr, cipher, cipher, nullptr);
    header_[kHeaderEncryptionMode] = c.mode;
    ASSERT_EQ(VaultCryptoAttach(context_), c.result);
    bool attached = c.result == kVaultOk;
    // The crypto context has to point at the copy in context_, not into the header, whose buffer
    // can go away earlier.
    EXPECT_EQ(context_->crypto.vault_id, attached ? context_->vault_id : nullptr);
    EXPECT_EQ(std::memcmp(context_->vault_id, attached ? kVaultId : kNoVaultId, kVaultIdBytes), 0);
    EXPECT_EQ(context_->password_lock_created, attached ? 1 : 0);
    // Attaching names the algorithm for both directions but derives no key; a refusal leaves the
    // algorithm at 0.
    uint8_t algorithm = attached ? EncryptionAlgorithm(c.mode) : 0;
    EXPECT_EQ(context_->keys.decrypting.algorithm, algorithm);
    EXPECT_EQ(context_->keys.encrypting.algorithm, algorithm);
    EXPECT_EQ(context_->keys.encrypting.key, nullptr);
    // Only a vault without encryption has its keys at once.
    EXPECT_EQ(context_->keys.ready, attached && c.mode == 0 ? kKeysReady : 0);
    // Also run after a refused attach. The refused rows expect a null id pointer and a zeroed id,
    // which holds only if the row before was cleared: 0x01 follows an accepted 0x03.
    VaultCryptoDetach(context_);
  }
  context_->header = nullptr;
  // A missing header gives a different result from a mode that is refused.
  EXPECT_EQ(VaultCryptoAttach(context_), kVaultInternal);
}

TEST_F(VaultCryptoAttachTest, KeysOfAModeWithoutItsHooksAreRefused) {
  for (EncryptionMode mode : {EncryptionMode{0x03}, EncryptionMode{0x22}, EncryptionMode{0x43}}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(mode));
    CryptoSetHooks(&context_->crypto, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    header_[kHeaderEncryptionMode] = mode;
    ASSERT_EQ(VaultCryptoAttach(context_), kVaultOk);
    // The setup is where the missing hooks come to light, after an attach that succeeded.
    EXPECT_EQ(CryptoSetupKeys(&context_->crypto, &context_->keys, mode, Bytes("pw"), 2, 0, 0, 0),
              kVaultNoCustomEncryption);
    EXPECT_NE(context_->keys.ready, kKeysReady);
    VaultCryptoDetach(context_);
  }
}

// A plain vault's pages pass at once and in the clear; an encrypted
// vault's are refused until the right password has set up its keys, and
// again after the keys are attached anew.
TEST_F(VaultCryptoAttachTest, EncryptedPagesWaitForTheRightPassword) {
  static const char kPassword[] = "correct horse";
  for (EncryptionMode mode : {0x00, 0x02, 0x06}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(mode));
    FormatHeader(mode, kPassword);
    ASSERT_EQ(VaultCryptoAttach(context_), kVaultOk);
    ASSERT_EQ(VaultCreatePageCache(context_), kVaultOk);
    std::vector<uint8_t> image;
    if (mode != 0) {
      // The stored page is plain, so a read that skipped decryption would return kVaultOk here
      // instead of the refusal.
      PutOnStorage(9, 1, kDataType);
      EXPECT_EQ(Load(9, &image), kVaultInvalidPassword);
      EXPECT_FALSE(GivePassword("wrong horse"));
      EXPECT_EQ(Load(9, &image), kVaultInvalidPassword);
      EXPECT_TRUE(GivePassword(kPassword));
    }
    // A plain vault got here by attaching alone, an encrypted one through GivePassword.
    EXPECT_EQ(context_->keys.ready, kKeysReady);
    PageDescriptor* page = WriteThrough(9, 2, kDataType);
    std::vector<uint8_t> plain(page->buffer, page->buffer + kPage);
    PageCacheRelease(cache(), page);
    EXPECT_EQ(OnStorage(9) != plain, mode != 0);
    ASSERT_EQ(Load(9, &image), kVaultOk);
    EXPECT_EQ(image, plain);

    // The cache stays alive while the keys are replaced. Load drops page 9 first, so the plain
    // image from the earlier read cannot hide that the new keys are not ready.
    VaultCryptoDetach(context_);
    ASSERT_EQ(VaultCryptoAttach(context_), kVaultOk);
    EXPECT_EQ(Load(9, &image), mode == 0 ? kVaultOk : kVaultInvalidPassword);
    // Succeeds although an encrypted vault's keys are not ready, because page 9 was written
    // through and nothing dirty is left.
    EXPECT_EQ(VaultDestroyPageCache(context_), kVaultOk);
    VaultCryptoDetach(context_);
  }
}

// A close releases the header before the page cache writes the pages still
// dirty: an application cipher must still be handed the vault's id, not
// what has become of the header's buffer.
TEST_F(VaultCryptoAttachTest, PagesWrittenAfterTheHeaderIsReleasedStillGetTheVaultId) {
  static const uint8_t kPassword[] = "application cipher";
  std::vector<std::vector<uint8_t>> ids;
  CryptoSetHooks(&context_->crypto, &ids, nullptr, nullptr, RecordVaultId, RecordVaultId, nullptr);
  header_[kHeaderEncryptionMode] = kAlgorithmCustom32;
  ASSERT_EQ(VaultCryptoAttach(context_), kVaultOk);
  ASSERT_EQ(CryptoSetupKeys(&context_->crypto, &context_->keys, kAlgorithmCustom32, kPassword,
                            sizeof(kPassword) - 1, kVolumeId, 0, 0),
            kVaultOk);
  ASSERT_EQ(VaultCreatePageCache(context_), kVaultOk);
  PageDescriptor* page = nullptr;
  ASSERT_EQ(PageCacheGetPage(cache(), &page, 4, 1, 0), kVaultOk);
  Fill(page, 1, kDataType);
  ASSERT_EQ(PageCacheMarkDirty(cache(), page, 0, 0, 1, 0), kVaultOk);  // deferred

  context_->header_page = nullptr;  // released, its buffer recycled
  context_->header = nullptr;
  // A pointer left into the header's buffer would now yield 0xEE bytes in the recorded id.
  std::fill(header_.begin(), header_.end(), 0xEE);
  EXPECT_EQ(VaultDestroyPageCache(context_), kVaultOk);
  // One dirty page gives one call of the cipher. The check is fatal because ids[0] is read next.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], std::vector<uint8_t>(kVaultId, kVaultId + kVaultIdBytes));
}

}  // namespace
}  // namespace corvenna
