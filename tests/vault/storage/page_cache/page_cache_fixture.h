// A page cache over CrashStorage through the vault's read, write and buffer
// hooks, with a stand-in cipher (a keyed XOR of the page body) and a stand-in
// checksum (FNV-1a of bytes 4 to the end at bytes 0 to 3), so that tests see
// which bytes were transformed and checked, and in which order.
#ifndef CORVENNA_TESTS_VAULT_STORAGE_PAGE_CACHE_PAGE_CACHE_FIXTURE_H_
#define CORVENNA_TESTS_VAULT_STORAGE_PAGE_CACHE_PAGE_CACHE_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/vault/support/crash_storage.h"
#include "vault/storage/page_cache.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

class PageCacheFixture : public testing::Test {
 protected:
  static constexpr uint32_t kPage = 512;
  static constexpr uint32_t kVaultPages = 64;
  static constexpr uint8_t kDataType = 0x05;    // encrypted when encryption is on
  static constexpr uint8_t kBitmapType = 0x81;  // never encrypted

  struct Options {
    uint32_t capacity = 7;
    uint8_t read_only = 0;
    uint8_t defer_writes = 1;
    bool encrypted = true;
    bool checksums = true;
    bool runs = false;  // the run hooks: several pages per call
  };

  void SetUp() override {
    ASSERT_EQ(VaultContextCreate(&context_, 0, 0, 0, 0), kVaultOk);
    context_->page_size = kPage;
    storage_.Install(context_);
    ASSERT_EQ(StorageCreate(context_, 0), kVaultOk);
    ASSERT_EQ(StorageSetPages(context_, kVaultPages), kVaultOk);
    // A held header as the vault keeps one: its bytes, and the descriptor
    // whose lock guards them. Both stay the fixture's.
    header_.assign(kPage, 0);
    uint32_t length = kVaultPages;
    std::memcpy(header_.data() + kHeaderVaultPages, &length, sizeof(length));
    ASSERT_EQ(PlatMutexInit(&header_page_.lock), kVaultOk);
    header_page_.buffer = header_.data();
    context_->header_page = &header_page_;
    context_->header = header_.data();
  }
  void TearDown() override {
    if (cache_built_) {
      EXPECT_EQ(PageCacheDestroy(cache()), kVaultOk);
    }
    if (context_ != nullptr) {
      context_->header_page = nullptr;
      context_->header = nullptr;
      VaultContextFree(context_);
    }
    PlatMutexDestroy(&header_page_.lock);
  }

  void BuildCache(const Options& options) {
    encryption_on_ = options.encrypted ? 1 : 0;
    context_->read_only = options.read_only;
    PageCacheHooks hooks = {AllocHook, FreeHook, ReadHook, WriteHook, DecryptHook, EncryptHook};
    if (options.runs) {
      hooks.write_run = WriteRunHook;
      hooks.read_run = ReadRunHook;
    }
    ASSERT_EQ(PageCacheInit(cache(), options.capacity, 64, kPage, options.read_only,
                            options.defer_writes, this, hooks, &encryption_on_),
              kVaultOk);
    if (options.checksums) PageCacheSetHooks(cache(), this, AfterRead, BeforeWrite);
    cache_built_ = true;
  }
  void BuildCache() { BuildCache(Options{}); }

  PageCache* cache() { return &context_->page_cache; }

  // The plain image of a page: its type, then (page number, version) pairs.
  static std::vector<uint8_t> PlainPage(uint32_t page, uint32_t version, uint8_t type) {
    std::vector<uint8_t> bytes(kPage, 0);
    bytes[kPageTypeOffset] = type;
    for (uint32_t at = kPageHeaderSize; at < kPage; at += 8) {
      std::memcpy(&bytes[at], &page, 4);
      std::memcpy(&bytes[at + 4], &version, 4);
    }
    return bytes;
  }
  static void Fill(PageDescriptor* descriptor, uint32_t version, uint8_t type) {
    std::vector<uint8_t> bytes = PlainPage(descriptor->PageNumber(), version, type);
    std::memcpy(descriptor->buffer, bytes.data(), kPage);
  }
  // The version a page's body carries, or ~0 when it is not one page's
  // consistent image.
  static uint32_t VersionOf(const uint8_t* bytes, uint32_t page) {
    uint32_t first = 0;
    std::memcpy(&first, bytes + kPageHeaderSize + 4, 4);
    for (uint32_t at = kPageHeaderSize; at < kPage; at += 8) {
      uint32_t number = 0;
      uint32_t version = 0;
      std::memcpy(&number, bytes + at, 4);
      std::memcpy(&version, bytes + at + 4, 4);
      if (number != page || version != first) return ~0u;
    }
    return first;
  }

  static uint32_t Checksum(const uint8_t* bytes) {
    uint32_t hash = 2166136261u;
    for (uint32_t i = 4; i < kPage; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
  }
  static void Transform(uint32_t page, uint8_t* bytes) {
    for (uint32_t i = kPageHeaderSize; i < kPage; ++i) bytes[i] ^= uint8_t(0xA5 ^ page ^ i);
  }
  // What the cache should have written for a plain image.
  std::vector<uint8_t> StoredForm(uint32_t page, std::vector<uint8_t> plain) const {
    uint32_t sum = Checksum(plain.data());
    std::memcpy(plain.data(), &sum, 4);
    if (encryption_on_ != 0 && plain[kPageTypeOffset] < kFirstClearPageType) {
      Transform(page, plain.data());
    }
    return plain;
  }
  void PutOnStorage(uint32_t page, uint32_t version, uint8_t type) {
    std::vector<uint8_t> bytes = StoredForm(page, PlainPage(page, version, type));
    ASSERT_EQ(context_->storage.write(context_->storage.handle, uint64_t{page} * kPage,
                                      bytes.data(), kPage, 0),
              kVaultOk);
  }
  std::vector<uint8_t> OnStorage(uint32_t page) const {
    std::vector<uint8_t> all = storage_.Bytes();
    auto begin = all.begin() + static_cast<ptrdiff_t>(uint64_t{page} * kPage);
    return std::vector<uint8_t>(begin, begin + kPage);
  }
  size_t WritesSoFar() const {
    size_t writes = 0;
    for (const CrashStorage::Record& record : storage_.Records()) {
      writes += record.op == CrashStorage::Op::kWrite && record.result == 0;
    }
    return writes;
  }

  bool Cached(uint32_t page) {
    HashMapU32Item* item = nullptr;
    HashMapU32Find(&cache()->pages, page, &item);
    return item != nullptr;
  }

  static PageCacheFixture* Self(void* owner) { return static_cast<PageCacheFixture*>(owner); }
  static int AllocHook(void* owner, PageDescriptor** descriptor) {
    return PageBufferAlloc(Self(owner)->context_, descriptor);
  }
  static void FreeHook(void* owner, PageDescriptor* descriptor) {
    PageBufferFree(Self(owner)->context_, descriptor);
  }
  static int ReadHook(void* owner, PageDescriptor* descriptor) {
    return VaultReadPage(Self(owner)->context_, descriptor);
  }
  static int WriteHook(void* owner, PageDescriptor* descriptor, const uint8_t* buffer,
                       uint8_t sync) {
    return VaultWritePage(Self(owner)->context_, descriptor, buffer, sync);
  }
  // Over one-page storage requests, counted once per run.
  static int WriteRunHook(void* owner, PageDescriptor* first, const uint8_t* buffer,
                          uint32_t count) {
    ++Self(owner)->run_writes_;
    int result = VaultWritePages(Self(owner)->context_, first, buffer, count);
    if (Self(owner)->during_run_) Self(owner)->during_run_();
    return result;
  }
  static int ReadRunHook(void* owner, PageDescriptor* const* pages, uint32_t count) {
    ++Self(owner)->run_reads_;
    for (uint32_t i = 0; i < count; ++i) {
      int result = VaultReadPage(Self(owner)->context_, pages[i]);
      if (result != kVaultOk) return result;
    }
    if (Self(owner)->during_run_) Self(owner)->during_run_();
    return kVaultOk;
  }
  static int DecryptHook(void* owner, PageDescriptor* descriptor) {
    PageCacheFixture* self = Self(owner);
    ++self->decrypts_;
    if (self->encryption_on_ != 0) Transform(descriptor->PageNumber(), descriptor->buffer);
    return kVaultOk;
  }
  static int EncryptHook(void* owner, PageDescriptor* descriptor, uint8_t* output) {
    ++Self(owner)->encrypts_;
    Transform(descriptor->PageNumber(), output);
    return kVaultOk;
  }
  // Runs after decryption: a ciphertext body would fail the sum.
  static int AfterRead(void* context, PageDescriptor* descriptor) {
    PageCacheFixture* self = Self(context);
    ++self->verifies_;
    if (self->fail_verify_ > 0) {
      --self->fail_verify_;
      return kVaultCorrupted;
    }
    uint32_t stored = 0;
    std::memcpy(&stored, descriptor->buffer, 4);
    return stored == Checksum(descriptor->buffer) ? kVaultOk : kVaultCorrupted;
  }
  static int BeforeWrite(void* context, PageDescriptor* descriptor) {
    uint32_t sum = Checksum(descriptor->buffer);
    std::memcpy(descriptor->buffer, &sum, 4);
    return kVaultOk;
  }

  VaultContext* context_ = nullptr;
  CrashStorage storage_;
  std::vector<uint8_t> header_;
  PageDescriptor header_page_{};
  uint8_t encryption_on_ = 1;
  bool cache_built_ = false;
  std::atomic<int> decrypts_{0};
  std::atomic<int> encrypts_{0};
  std::atomic<int> verifies_{0};
  std::atomic<int> run_writes_{0};
  std::atomic<int> run_reads_{0};
  int fail_verify_ = 0;  // the next n verifications fail with -3
  // Runs inside each run hook once its storage request is done, as another
  // thread's calls would meanwhile.
  std::function<void()> during_run_;
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_STORAGE_PAGE_CACHE_PAGE_CACHE_FIXTURE_H_
