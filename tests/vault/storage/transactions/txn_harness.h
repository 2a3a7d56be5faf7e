// Test harness for transactions: a vault context on CrashStorage with its
// page cache, a small in-memory page allocator, journal slots kept in the
// header page (page 0, written through), and two test page types:
//   type 9, a tree page: payload u32 writer id at 32, u32 child count at
//     36, child page numbers from 40; its parent at offset 12;
//   type 10, a page whose masked step handlers record their calls.
#ifndef CORVENNA_TESTS_VAULT_STORAGE_TRANSACTIONS_TXN_HARNESS_H_
#define CORVENNA_TESTS_VAULT_STORAGE_TRANSACTIONS_TXN_HARNESS_H_

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/vault/support/crash_storage.h"
#include "vault/storage/page_checksum.h"
#include "vault/storage/page_types.h"
#include "vault/storage/transactions.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace txn_test {

constexpr uint32_t kPage = 1024;     // two sectors: a write can tear
constexpr uint32_t kBitmapPage = 1;  // stands for every page's bitmap page
constexpr uint32_t kFirstDataPage = 2;
constexpr uint8_t kTreeType = 9;
constexpr uint8_t kRecordingType = 10;
constexpr uint32_t kSessionStamp = 0x5E55;
// The eight u32 slots fill header bytes 416 to 447. A slot holding 0 is free, which is what
// JournalSlots::Add looks for and what Recover writes back.
constexpr uint32_t kSlotsOffset = 416;
constexpr uint32_t kSlotCount = 8;
constexpr uint32_t kWriterOffset = 32;
constexpr uint32_t kChildCountOffset = 36;
constexpr uint32_t kChildrenOffset = 40;

// Copies through memcpy, so the offset needs no alignment; the value is in the byte order of the
// host, as Store32 leaves it.
inline uint32_t Load32(const uint8_t* bytes) {
  uint32_t value = 0;
  std::memcpy(&value, bytes, 4);
  return value;
}
inline void Store32(uint8_t* bytes, uint32_t value) {
  std::memcpy(bytes, &value, 4);
}

// The writer id sits at both ends of the payload, so that a page torn
// between its sectors shows.
constexpr uint32_t kWriterTailOffset = kPage - 4;
// Reserved as the answer for a torn page, so a test must not use this value as a real writer id.
constexpr uint32_t kTornWriter = 0xFFFFFFFF;
// Both writes land in the buffer, so it must hold at least kPage bytes, whatever page size the
// vault itself uses.
inline void SetWriter(uint8_t* page, uint32_t writer) {
  Store32(page + kWriterOffset, writer);
  Store32(page + kWriterTailOffset, writer);
}
// If writer 7 replaces writer 5 and just the first sector reaches storage, offset 32 holds 7 and
// offset 1020 still holds 5, so the result is kTornWriter. A zeroed page gives writer 0.
inline uint32_t WriterIn(const uint8_t* page) {
  uint32_t writer = Load32(page + kWriterOffset);
  return writer == Load32(page + kWriterTailOffset) ? writer : kTornWriter;
}

// Committed and pending bits per page, as the allocator keeps them. Each
// change is mirrored into the bitmap page (page 1, through the page cache,
// written at once like a bitmap page); a mount loads the committed bits
// from it and, as a recount after recovery does, forgets the pending ones.
class TestAllocator {
 public:
  // Page p has its bit in byte p / 8 at position p % 8: page 11 is bit 3 of byte 33 for the
  // committed map.
  static constexpr uint32_t kCommittedOffset = 32;
  // The 992 bytes after offset 32 are split in two halves of 496, so pending bits start at 528 and
  // one bitmap page covers 3968 pages. More pages than that would run the committed bits into the
  // pending ones.
  static constexpr uint32_t kPendingOffset = 32 + (kPage - 32) / 2;

  // Every page starts free. Pages 0 and 1 get no mark here; AllocOne keeps off them by starting
  // its search at kFirstDataPage.
  explicit TestAllocator(uint32_t pages) : committed_(pages), pending_(pages) {}

  // Takes over the committed bits and leaves pending_ as it is. The shift binds tighter than the
  // &, so each entry becomes exactly 0 or 1, which Mirror relies on when it shifts the entries
  // back into place.
  void Load(const std::vector<uint8_t>& bitmap_page) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (uint32_t p = 0; p < committed_.size(); ++p) {
      committed_[p] = bitmap_page[kCommittedOffset + p / 8] >> (p % 8) & 1;
    }
  }

  // The table carries a raw pointer to this object, so the allocator has to outlive the manager
  // that uses it. Storing the context here is also what lets Mirror and Flush reach the page
  // cache.
  TxnPageAllocator Table(VaultContext* context) {
    context_ = context;
    return {this, AllocOne, SetBits, BitmapPageOf, Session, Flush, nullptr};
  }
  bool Committed(uint32_t page) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return committed_[page] != 0;
  }
  bool Pending(uint32_t page) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return pending_[page] != 0;
  }
  // Committed and Pending take the mutex one after the other, since it is not recursive and can't
  // be held around both calls. The answer is exact while no transaction is changing the page.
  bool Free(uint32_t page) const { return !Committed(page) && !Pending(page); }
  // Changes the bit in memory without a call to Mirror. The bitmap page picks it up at the next
  // mirrored change, because Mirror rewrites the whole map.
  void MarkCommitted(uint32_t page) {
    std::lock_guard<std::mutex> guard(mutex_);
    committed_[page] = 1;
  }
  // What a recount after recovery does: pending allocations are gone.
  void ClearPending() {
    // The bitmap page may still show the old pending bits until the next Mirror. A mount is not
    // misled by them, as Load reads the committed half alone.
    std::lock_guard<std::mutex> guard(mutex_);
    std::fill(pending_.begin(), pending_.end(), 0);
  }
  // Counts pages handed out by AllocOne, including one whose Mirror then failed. Freeing a page
  // does not lower it.
  uint32_t Allocations() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return allocations_;
  }

 private:
  static TestAllocator* Self(void* context) { return static_cast<TestAllocator*>(context); }
  // First fit: with page 2 committed and page 3 pending, the caller gets page 4. Skipping pending
  // pages keeps two open transactions from being given the same page. The bit and *page are set
  // before Mirror runs, so they stay set when Mirror returns an error.
  static int AllocOne(void* context, uint8_t, uint32_t* page) {
    TestAllocator* self = Self(context);
    std::lock_guard<std::mutex> guard(self->mutex_);
    for (uint32_t p = kFirstDataPage; p < self->committed_.size(); ++p) {
      if (self->committed_[p] == 0 && self->pending_[p] == 0) {
        self->pending_[p] = 1;
        ++self->allocations_;
        *page = p;
        return self->Mirror();
      }
    }
    return kVaultFull;
  }
  // Replaces both bits at once, so the caller has to pass the full new state: (1, 0) is committed,
  // (0, 0) is free. The page must be below the count given to the constructor, as the index is not
  // checked.
  static int SetBits(void* context, uint32_t page, uint8_t committed, uint8_t pending) {
    TestAllocator* self = Self(context);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->committed_[page] = committed;
    self->pending_[page] = pending;
    return self->Mirror();
  }
  // Under the mutex.
  int Mirror() {
    // Does nothing until Table has supplied a context and mirroring is on. The caller holds
    // mutex_, so code here must read the vectors directly; calling Committed or Pending would lock
    // the same mutex twice.
    if (context_ == nullptr || !mirror_) return kVaultOk;
    PageCache* cache = &context_->page_cache;
    PageDescriptor* page = nullptr;
    int result = PageCacheGetPage(cache, &page, kBitmapPage, 1, 0);
    if (result != kVaultOk) return result;
    {
      PlatMutexGuard guard(&page->lock);
      // The loop below just ORs bits in, so without this wipe a page that was freed would keep its
      // old bit. The wipe also takes the type byte, which is why it is set again afterwards.
      std::memset(page->buffer, 0, kPage);
      page->buffer[kPageTypeOffset] = 0x81;
      for (uint32_t p = 0; p < committed_.size(); ++p) {
        page->buffer[kCommittedOffset + p / 8] |= static_cast<uint8_t>(committed_[p] << (p % 8));
        page->buffer[kPendingOffset + p / 8] |= static_cast<uint8_t>(pending_[p] << (p % 8));
      }
    }
    // The page lock is already released here, while mutex_ is still held. The result travels back
    // through AllocOne or SetBits, so a storage error on the bitmap page reaches the transaction
    // that caused the change.
    return PageCacheMarkDirty(cache, page, 1, 0, 1, 0);
  }

 public:
  // Takes no lock: Open calls it before the manager exists, when no other thread can be in Mirror.
  void SetMirror(bool on) { mirror_ = on; }

 private:
  static uint32_t BitmapPageOf(void*, uint32_t) { return kBitmapPage; }
  static uint32_t Session(void*) { return kSessionStamp; }
  // Dirty pages go out before the storage flush, so that the flush covers them too. When the cache
  // can't write a page, its error is returned and the storage flush is skipped.
  static int Flush(void* context) {
    VaultContext* vault = Self(context)->context_;
    int result = PageCacheFlushAll(&vault->page_cache);
    if (result != kVaultOk) return result;
    return vault->storage.flush(vault->storage.handle);
  }

  mutable std::mutex mutex_;
  std::vector<uint8_t> committed_;
  std::vector<uint8_t> pending_;
  uint32_t allocations_ = 0;
  bool mirror_ = false;
  VaultContext* context_ = nullptr;
};

// --- The tree type -------------------------------------------------------

inline uint32_t ChildCount(const PageDescriptor* page) {
  // The count comes from page bytes and may be garbage, so it is capped at (1024 - 40) / 4 = 246.
  // The last entry then starts at 40 + 4 * 245 = 1020 and reading it stays inside the page.
  uint32_t count = Load32(page->buffer + kChildCountOffset);
  uint32_t room = (kPage - kChildrenOffset) / 4;
  return count < room ? count : room;
}

// Fills pages and kinds in step, so both arrays need room for as many entries as ChildCount can
// return, 246 at most.
inline int TreeListReferences(TransactionManager*, void*, PageDescriptor* page, uint32_t* pages,
                              uint8_t* kinds, uint32_t* count) {
  *count = ChildCount(page);
  for (uint32_t i = 0; i < *count; ++i) {
    pages[i] = Load32(page->buffer + kChildrenOffset + 4 * i);
    kinds[i] = kTreeType;
  }
  return kVaultOk;
}

inline int TreeGetReference(TransactionManager*, void*, PageDescriptor* page, uint32_t index,
                            uint32_t* page_number, uint8_t* kind) {
  // An index past the end is not an error: the caller gets page 0 and kind 0 together with
  // kVaultOk.
  bool inside = index < ChildCount(page);
  *page_number = inside ? Load32(page->buffer + kChildrenOffset + 4 * index) : 0;
  *kind = inside ? kTreeType : 0;
  return kVaultOk;
}

inline int TreeFindReference(TransactionManager*, void*, PageDescriptor* page, uint32_t page_number,
                             uint8_t kind, uint8_t* found, uint16_t* position) {
  *found = 0;
  // A kind other than kTreeType ends the loop before its first pass. With no match *found stays 0,
  // *position is left untouched and the result is still kVaultOk, so callers must test *found and
  // not the result.
  for (uint32_t i = 0; i < ChildCount(page) && kind == kTreeType; ++i) {
    if (Load32(page->buffer + kChildrenOffset + 4 * i) == page_number) {
      *found = 1;
      *position = static_cast<uint16_t>(i);
      return kVaultOk;
    }
  }
  return kVaultOk;
}

inline int TreeReplaceReference(TransactionManager*, void*, PageDescriptor* page, uint16_t position,
                                uint32_t old_page, uint32_t new_page) {
  if (position >= ChildCount(page)) return kVaultCorrupted;
  uint8_t* slot = page->buffer + kChildrenOffset + 4 * position;
  // Guards against a position that no longer belongs to old_page. With children 5 and 7, replacing
  // 7 by 9 at position 1 gives 5 and 9; asking to replace 5 at position 1 returns kVaultCorrupted
  // and leaves the page unchanged.
  if (Load32(slot) != old_page) return kVaultCorrupted;
  Store32(slot, new_page);
  return kVaultOk;
}

// Tree pages have no step handlers, hence the four leading nulls. The manager can just list, get,
// find and replace their child references. The entries are positional, so their order has to
// follow PageTypeDescriptor.
inline const PageTypeDescriptor kTreeDescriptor = {nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   TreeListReferences,
                                                   TreeGetReference,
                                                   nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   TreeFindReference,
                                                   TreeReplaceReference,
                                                   nullptr,
                                                   /*flags=*/2,
                                                   /*group=*/kTreeType,
                                                   {0, 0, 0, 0}};

// --- The recording type --------------------------------------------------

struct StepCall {
  uint32_t step;
  uint32_t page;
  uint8_t state;
  bool operator==(const StepCall& other) const {
    return step == other.step && page == other.page && state == other.state;
  }
};

// Passed to the step handlers as their context when Open registers the recording type. Add locks,
// but calls is a plain public vector, so a test should read it when no transaction is running.
struct StepLog {
  std::mutex mutex;
  std::vector<StepCall> calls;
  void Add(uint32_t step, PageDescriptor* page) {
    std::lock_guard<std::mutex> guard(mutex);
    // The state is copied out of the page at the time of the call, because the page may have moved
    // on to another state by the time a test compares the log.
    calls.push_back({step, page->PageNumber(),
                     static_cast<uint8_t>(page->buffer[kPageStateOffset] & kPageStateMask)});
  }
};

// The step handlers differ in their parameters, so each step has its own function. They all return
// kVaultOk and so never make a step fail.
inline int RecordStep0(Transaction*, void* log, PageDescriptor* page) {
  static_cast<StepLog*>(log)->Add(0, page);
  return kVaultOk;
}
inline int RecordStep1(Transaction*, void* log, PageDescriptor* page, void*) {
  static_cast<StepLog*>(log)->Add(1, page);
  return kVaultOk;
}
// Clears *changed because the handler leaves the page bytes alone.
inline int RecordStep2(Transaction*, void* log, PageDescriptor* page, uint32_t, uint8_t* changed) {
  static_cast<StepLog*>(log)->Add(2, page);
  *changed = 0;
  return kVaultOk;
}
inline int RecordStep3(Transaction*, void* log, PageDescriptor* page) {
  static_cast<StepLog*>(log)->Add(3, page);
  return kVaultOk;
}

// The block-map index masks: states 1 and 8; 1, 2, 3, 4 and 10; 1, 3 and 8.
inline const PageTypeDescriptor kRecordingDescriptor = {RecordStep0,
                                                        RecordStep1,
                                                        RecordStep2,
                                                        RecordStep3,
                                                        nullptr,
                                                        nullptr,
                                                        nullptr,
                                                        nullptr,
                                                        nullptr,
                                                        nullptr,
                                                        nullptr,
                                                        nullptr,
                                                        /*flags=*/2,
                                                        /*group=*/kRecordingType,
                                                        {0x102, 0x41E, 0x41E, 0x10A}};

// --- The vault -----------------------------------------------------------

// Journal slots in the header page: each change is a write-through write.
struct JournalSlots {
  VaultContext* context = nullptr;
  // Points at the header bytes owned by TxnVault. Slots are edited there first and then written
  // out with the rest of the header.
  std::vector<uint8_t>* header = nullptr;
  // Both counters go up before the header is written, so they count slot changes tried, including
  // those whose write failed.
  int adds = 0;
  int removes = 0;

  // Takes the first slot that holds 0, so chain_end itself must not be 0 or the slot would still
  // look free. With slots 50, 0, 70 a new chain end 60 goes into the middle one. A ninth open
  // chain gets kVaultTooManyTransactions.
  static int Add(void* owner, uint32_t chain_end) {
    auto* self = static_cast<JournalSlots*>(owner);
    for (uint32_t i = 0; i < kSlotCount; ++i) {
      uint8_t* slot = self->header->data() + kSlotsOffset + 4 * i;
      if (Load32(slot) != 0) continue;
      Store32(slot, chain_end);
      ++self->adds;
      return self->WriteHeader();
    }
    return kVaultTooManyTransactions;
  }
  // Clears the first slot that matches and leaves the others where they are, so gaps are normal
  // and Add fills them again. A chain end that no slot holds gives kVaultInvalidParameter and
  // writes nothing.
  static int Remove(void* owner, uint32_t chain_end) {
    auto* self = static_cast<JournalSlots*>(owner);
    for (uint32_t i = 0; i < kSlotCount; ++i) {
      uint8_t* slot = self->header->data() + kSlotsOffset + 4 * i;
      if (Load32(slot) != chain_end) continue;
      Store32(slot, 0);
      ++self->removes;
      return self->WriteHeader();
    }
    return kVaultInvalidParameter;
  }
  // Writes the whole header buffer from offset 0, so other header fields changed in memory go out
  // along with the slots.
  int WriteHeader() {
    return context->storage.write(context->storage.handle, 0, header->data(),
                                  static_cast<uint32_t>(header->size()), 1);
  }
};

// Every page carries its checksum, as the allocator's cache hooks give it.
inline int VerifyChecksum(void* context, PageDescriptor* page) {
  auto* vault = static_cast<VaultContext*>(context);
  return PageChecksumVerify(&vault->diagnostics, page->PageNumber(), page->buffer,
                            vault->page_size);
}
inline int StoreChecksum(void* context, PageDescriptor* page) {
  PageChecksumStore(page->buffer, static_cast<VaultContext*>(context)->page_size);
  return kVaultOk;
}

// A vault of `pages` pages on CrashStorage (fresh, or an earlier image),
// of kPage-byte pages unless page_size says otherwise.
class TxnVault {
 public:
  // With mirror the allocator's bits live in the bitmap page on storage
  // (only at kPage bytes).
  explicit TxnVault(uint32_t pages, bool journal, std::vector<uint8_t> image = {},
                    bool mirror = false, uint32_t page_size = kPage)
      : pages_(pages),
        page_size_(page_size),
        allocator_(pages),
        storage_(image.empty() ? std::make_unique<CrashStorage>()
                               : std::make_unique<CrashStorage>(std::move(image))),
        header_(page_size, 0),
        journal_(journal),
        mirror_(mirror) {}
  // Discards the result of closing; a test that cares about it calls Close itself first, which
  // turns this call into a no-op.
  ~TxnVault() { Close(); }

  // Returns void because the ASSERT macros leave the function with a plain return. The caller goes
  // on after a failed check, and open_ stays false in that case.
  void Open() {
    // The bitmap offsets are computed from kPage, so mirrored bits would not fit a vault with
    // another page size.
    ASSERT_TRUE(!mirror_ || page_size_ == kPage);
    ASSERT_EQ(VaultContextCreate(&context_, 0, 0, journal_ ? 1 : 0, u'/'), kVaultOk);
    context_->page_size = page_size_;
    storage_->Install(context_);
    uint64_t bytes = 0;
    // Empty storage means a new vault, whose header_ is still all zeros and so has no used slots.
    // An earlier image has its header read back instead, which brings in the slots that Recover
    // needs.
    if (storage_->Bytes().empty()) {
      ASSERT_EQ(StorageCreate(context_, 0), kVaultOk);
      ASSERT_EQ(StorageSetPages(context_, static_cast<uint32_t>(allocator_pages())), kVaultOk);
    } else {
      ASSERT_EQ(StorageOpen(context_), kVaultOk);
      ASSERT_EQ(context_->storage.get_size(context_->storage.handle, &bytes), kVaultOk);
      ASSERT_EQ(context_->storage.read(context_->storage.handle, 0, header_.data(), page_size_),
                kVaultOk);
      // Read straight from storage, since the page cache is created further down. Without
      // mirroring no bits are loaded, so after reopening an image the test has to set them with
      // MarkCommitted.
      if (mirror_) allocator_.Load(StoredPage(kBitmapPage));
    }
    allocator_.SetMirror(mirror_);
    ASSERT_EQ(VaultCreatePageCache(context_), kVaultOk);
    PageCacheSetHooks(&context_->page_cache, context_, VerifyChecksum, StoreChecksum);
    DiagnosticSinkInit(&context_->diagnostics, &reports_, RecordReport);
    // The held header's lock is its page descriptor's; the bytes stay ours.
    ASSERT_EQ(PageCacheAllocPage(&context_->page_cache, &context_->header_page, 0, 0), kVaultOk);
    // Set in memory here; it reaches storage with the next WriteHeader.
    Store32(header_.data() + kHeaderVaultPages, allocator_pages());
    // The context keeps a raw pointer into header_, so that vector must not be resized while the
    // vault is open.
    context_->header = header_.data();
    ASSERT_EQ(VaultCryptoAttach(context_), kVaultOk);  // a plain vault: keys ready at once
    slots_.context = context_;
    slots_.header = &header_;
    ASSERT_EQ(PageTypeRegister(&types_, kTreeType, &kTreeDescriptor, nullptr), kVaultOk);
    // The last argument, &steps_, is what the record handlers receive as log.
    ASSERT_EQ(PageTypeRegister(&types_, kRecordingType, &kRecordingDescriptor, &steps_), kVaultOk);
    TxnManagerSettings settings{};
    settings.cache = &context_->page_cache;
    settings.allocator = allocator_.Table(context_);
    settings.journal = journal_ ? 1 : 0;
    settings.page_types = &types_;
    settings.diagnostics = &context_->diagnostics;
    settings.owner = &slots_;
    settings.add_slot = JournalSlots::Add;
    settings.remove_slot = JournalSlots::Remove;
    settings.transaction_pool_maximum = kTxnPoolMaximum;
    settings.lock_pool_maximum = kPageLockPoolMaximum;
    ASSERT_EQ(TxnManagerInit(&manager_, settings), kVaultOk);
    open_ = true;
  }

  // Journal recovery as a mount runs it; the slots are cleared on success.
  int Recover() {
    // Recovery works on a copy, so a failed run leaves the slots in header_ as they were and a
    // later attempt can still find the chains.
    std::vector<uint32_t> slots(kSlotCount);
    for (uint32_t i = 0; i < kSlotCount; ++i)
      slots[i] = Load32(header_.data() + kSlotsOffset + 4 * i);
    int result = TxnRecoverJournal(&manager_, slots.data(), kSlotCount);
    if (result != kVaultOk) return result;
    allocator_.ClearPending();
    // Done after recovery has succeeded. If power fails before the write below lands, storage
    // still names the journal chains and the next mount runs recovery again.
    std::memset(header_.data() + kSlotsOffset, 0, 4 * kSlotCount);
    return slots_.WriteHeader();
  }

  int Close() {
    if (!open_) return kVaultOk;
    // Cleared first, so a second Close, or the destructor after an explicit one, returns kVaultOk
    // without touching freed state.
    open_ = false;
    // Teardown goes from user to used: the manager works on the page cache, the header page is
    // held in that cache, and the cache belongs to the context. storage_ is not part of this, so
    // its bytes can still be read after Close.
    TxnManagerDestroy(&manager_);
    VaultHeaderRelease(context_);
    int result = VaultDestroyPageCache(context_);
    VaultContextFree(context_);
    context_ = nullptr;
    return result;
  }

  uint32_t allocator_pages() const { return pages_; }
  uint32_t page_size() const { return page_size_; }
  // What the tree checker asks of a vault.
  uint32_t PageCount() const { return pages_; }
  // Leaves out the header page 0 and the bitmap page 1, which the tree walk must not enter.
  bool IsDataPage(uint32_t page) const { return page >= kFirstDataPage && page < pages_; }
  bool Committed(uint32_t page) const { return allocator_.Committed(page); }
  bool Free(uint32_t page) const { return allocator_.Free(page); }
  // Shows the slot in memory, which may differ from storage when a header write has failed.
  uint32_t Slot(uint32_t i) const { return Load32(header_.data() + kSlotsOffset + 4 * i); }

  TransactionManager* manager() { return &manager_; }
  TestAllocator& allocator() { return allocator_; }
  CrashStorage& storage() { return *storage_; }
  VaultContext* context() { return context_; }
  StepLog& steps() { return steps_; }
  // The manager reads the table at each use: types registered here after
  // Open take part in later transactions.
  PageTypeTable* page_types() { return &types_; }
  JournalSlots& slots() { return slots_; }
  // Diagnostics as (area, site, value).
  const std::vector<std::array<uint32_t, 3>>& reports() const { return reports_; }

  // A page's bytes on storage now.
  std::vector<uint8_t> StoredPage(uint32_t page) const {
    std::vector<uint8_t> bytes = storage_->Bytes();
    // Page 3 of a kPage vault covers bytes 3072 to 4095. The product is taken in 64 bits so that
    // it can't wrap, and storage must reach the end of the page, as nothing here checks the range.
    auto begin = bytes.begin() + static_cast<ptrdiff_t>(uint64_t{page} * page_size_);
    return {begin, begin + page_size_};
  }

 private:
  // The unnamed argument after the context is dropped; the area and site are widened to 32 bits to
  // fit the array.
  static void RecordReport(void* context, uint8_t, uint8_t area, uint16_t site, uint32_t value) {
    static_cast<std::vector<std::array<uint32_t, 3>>*>(context)->push_back({area, site, value});
  }

  uint32_t pages_;
  uint32_t page_size_;
  TestAllocator allocator_;
  std::unique_ptr<CrashStorage> storage_;
  std::vector<uint8_t> header_;
  bool journal_;
  bool mirror_;
  bool open_ = false;
  VaultContext* context_ = nullptr;
  PageTypeTable types_{};
  StepLog steps_;
  JournalSlots slots_;
  std::vector<std::array<uint32_t, 3>> reports_;
  TransactionManager manager_{};
};

// --- Transaction helpers ---------------------------------------------------

inline Transaction* Begin(TransactionManager* manager) {
  // EXPECT records a failure without stopping, so the caller may get a null transaction back if
  // TxnBegin did not set one.
  Transaction* transaction = nullptr;
  EXPECT_EQ(TxnBegin(manager, &transaction, 0), kVaultOk);
  return transaction;
}

inline int Commit(Transaction* transaction) {
  // TxnFinish reads and writes this value: it goes in as kVaultOk because no step has failed, and
  // comes out as the outcome of the commit.
  int result = kVaultOk;
  TxnFinish(transaction, &result);
  return result;
}

// A tree page with the writer's id, created and committed on its own.
inline uint32_t CommitNewPage(TransactionManager* manager, uint8_t type, uint32_t writer) {
  Transaction* transaction = Begin(manager);
  PageDescriptor* page = nullptr;
  EXPECT_EQ(TxnCreatePage(transaction, 0, &page, type, kLockCreated), kVaultOk);
  if (page == nullptr) return 0;
  // The number is taken while the page is still in hand; after TxnMarkPageChanged the helper does
  // not touch the descriptor again.
  uint32_t number = page->PageNumber();
  SetWriter(page->buffer, writer);
  EXPECT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
  EXPECT_EQ(Commit(transaction), kVaultOk);
  return number;
}

// Locks the page, makes it writable and stores the writer's id.
inline int RewritePage(Transaction* transaction, uint32_t page_number, uint32_t writer) {
  PageDescriptor* page = nullptr;
  int result = TxnGetPage(transaction, page_number, &page, 1);
  if (result != kVaultOk) return result;
  // Takes the address of page, so the pointer may differ afterwards; the code below has to use the
  // updated one. The writer id must not be stored before this call succeeds.
  result = TxnMakePageWritable(transaction, &page);
  if (result != kVaultOk) {
    // The page was already obtained, so it has to be given back here. The failed TxnGetPage above
    // returns without a release, as there is no page to hand back.
    TxnReleasePage(transaction, page, result);
    return result;
  }
  SetWriter(page->buffer, writer);
  return TxnMarkPageChanged(transaction, page, 1);
}

// The writer id the page holds, read outside any transaction.
inline uint32_t WriterOf(TransactionManager* manager, uint32_t page_number) {
  PageDescriptor* page = nullptr;
  // A failed read also returns 0, the same as a page whose writer is 0, so tests should use ids
  // from 1 up. A torn page returns kTornWriter.
  if (TxnManagerReadPage(manager, page_number, 0, &page, nullptr) != kVaultOk) return 0;
  // Read before the release, since the cache is free to reuse the buffer once the page is let go.
  uint32_t writer = WriterIn(page->buffer);
  PageCacheRelease(manager->cache, page);
  return writer;
}

}  // namespace txn_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_STORAGE_TRANSACTIONS_TXN_HARNESS_H_
