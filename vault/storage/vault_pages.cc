/*
 * Connects the page cache to the vault's storage and encryption, and manages the page buffers,
 * keys and passwords that this needs. The cache reaches the code through kVaultPageHooks, whose
 * adapters turn the opaque owner back into the VaultContext. Reading and decrypting are separate
 * steps, as are encrypting and writing, so the transfer functions move bytes exactly as they are
 * stored. Reads are checked against the length in the held header, and writes are refused on a
 * read-only vault. VaultCryptoAttach needs the header to be held and sets up the keys that the
 * page encryption uses; VaultCryptoDetach releases them along with the password lock and stored
 * passwords.
 */
#include "vault/storage/vault_pages.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "crypto/secure_wipe.h"
#include "foundation/base/time_helpers.h"
#include "vault/objects/engine_diagnostics.h"
#include "vault/storage/page_crypto.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

VaultContext* Owner(void* owner) {
  return static_cast<VaultContext*>(owner);
}

int AllocHook(void* owner, PageDescriptor** descriptor) {
  return PageBufferAlloc(Owner(owner), descriptor);
}
void FreeHook(void* owner, PageDescriptor* descriptor) {
  PageBufferFree(Owner(owner), descriptor);
}
int ReadHook(void* owner, PageDescriptor* descriptor) {
  return VaultReadPage(Owner(owner), descriptor);
}
int WriteHook(void* owner, PageDescriptor* descriptor, const uint8_t* buffer, uint8_t sync) {
  return VaultWritePage(Owner(owner), descriptor, buffer, sync);
}
int DecryptHook(void* owner, PageDescriptor* descriptor) {
  return VaultDecryptPage(Owner(owner), descriptor);
}
int EncryptHook(void* owner, PageDescriptor* descriptor, uint8_t* output) {
  return VaultEncryptPage(Owner(owner), descriptor, output);
}

int ReadRunHook(void* owner, PageDescriptor* const* pages, uint32_t count) {
  return VaultReadPages(Owner(owner), pages, count);
}
int WriteRunHook(void* owner, PageDescriptor* first, const uint8_t* buffer, uint32_t count) {
  return VaultWritePages(Owner(owner), first, buffer, count);
}

// Filled by position, so the entries must keep the field order of PageCacheHooks. Note that the
// run hooks come write first, then read, unlike the single-page pair.
constexpr PageCacheHooks kVaultPageHooks = {AllocHook,   FreeHook,    ReadHook,     WriteHook,
                                            DecryptHook, EncryptHook, WriteRunHook, ReadRunHook};

// No header held means no page is inside the vault yet. Read under the
// header's lock: a resize may be storing a new length.
uint32_t VaultLength(VaultContext* context) {
  return VaultHeaderField(context, kHeaderVaultPages);
}

uint64_t PageOffset(const VaultContext* context, const PageDescriptor* descriptor) {
  // The page number is widened before multiplying. Page 1048576 of 4096 bytes starts at
  // 4294967296, which would wrap to 0 in 32 bits.
  return uint64_t{descriptor->PageNumber()} * context->page_cache.page_size;
}

int CreatePasswordLock(VaultContext* context) {
  // The flag lets a repeated attach keep the existing lock. It is set only after a successful
  // initialisation, so detaching never destroys a lock that was not made.
  if (context->password_lock_created != 0) return kVaultOk;
  int result = PlatMutexInit(&context->password_lock);
  if (result == kVaultOk) context->password_lock_created = 1;
  return result;
}

}  // namespace

void FreeFilePassword(uint8_t** password, uint32_t* length) {
  // The wipe has to come before the free and needs the old length. Pointer and length are then
  // reset in the caller's variables, so a second call does not free the buffer twice.
  SecureWipe(*password, *length);
  free(*password);
  *password = nullptr;
  *length = 0;
}

int VaultCheckPageSize(uint32_t page_size) {
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6144 & 6143 is
  // 4096. Zero would pass that test as well, so it is excluded separately.
  bool power_of_two = page_size != 0 && (page_size & (page_size - 1)) == 0;
  bool in_range = page_size >= kVaultMinPageSize && page_size <= kVaultMaxPageSize;
  return power_of_two && in_range ? kVaultOk : kVaultInvalidParameter;
}

int VaultCreatePageCache(VaultContext* context) {
  int result = VaultCheckPageSize(context->page_size);
  if (result != kVaultOk) return result;
  // The size check above also keeps this division from dividing by zero. One page of the budget is
  // left out of the capacity: a budget worth 64 pages gives 63.
  uint32_t capacity = kVaultPageCacheBudget / context->page_size - 1;
  // Writes are deferred only when the vault has no journal.
  uint8_t defer_writes = context->Journaled() ? 0 : 1;
  // The algorithm is passed by address, not by value, because VaultCryptoAttach can set up the key
  // pair anew while the cache exists. The keys must therefore stay in place as long as the cache
  // does.
  return PageCacheInit(&context->page_cache, capacity, kVaultFreeDescriptors, context->page_size,
                       context->read_only, defer_writes, context, kVaultPageHooks,
                       &context->keys.encrypting.algorithm);
}

int VaultDestroyPageCache(VaultContext* context) {
  return PageCacheDestroy(&context->page_cache);
}

// Hands out a zeroed, aligned buffer with its descriptor, or neither. If the descriptor cannot be
// allocated, the buffer is freed first, and the caller's pointer stays null on both failures.
int PageBufferAlloc(VaultContext* context, PageDescriptor** descriptor) {
  *descriptor = nullptr;
  uint32_t page_size = context->page_cache.page_size;
  auto* buffer = static_cast<uint8_t*>(AlignedAlloc(page_size, kPageBufferAlignment));
  if (buffer == nullptr) return kVaultOutOfMemory;
  auto* made = new (std::nothrow) PageDescriptor{};
  if (made == nullptr) {
    free(buffer);
    return kVaultOutOfMemory;
  }
  std::memset(buffer, 0, page_size);
  made->buffer = buffer;
  *descriptor = made;
  return kVaultOk;
}

void PageBufferFree(VaultContext* context, PageDescriptor* descriptor) {
  // Pairs with PageBufferAlloc: the buffer comes from AlignedAlloc and goes back through free, the
  // descriptor from new and goes back through delete. The descriptor must not be null.
  free(descriptor->buffer);
  delete descriptor;
}

int VaultReadPage(VaultContext* context, PageDescriptor* descriptor) {
  // Page numbers start at 0, so in a vault of 100 pages 99 is the last that can be read. Page 100
  // is reported to the diagnostics and treated as corruption, because a page reference led outside
  // the vault.
  if (descriptor->PageNumber() >= VaultLength(context)) {
    DiagnosticReport(&context->diagnostics, 0, kDiagnosticAreaPageRead, kDiagnosticSitePageRead,
                     descriptor->PageNumber());
    return kVaultCorrupted;
  }
  if (context->storage.read == nullptr) return kVaultInvalidParameter;
  return context->storage.read(context->storage.handle, PageOffset(context, descriptor),
                               descriptor->buffer, context->page_cache.page_size);
}

int VaultWritePage(VaultContext* context, PageDescriptor* descriptor, const uint8_t* buffer,
                   uint8_t write_through) {
  if (context->read_only != 0) return kVaultReadOnly;
  if (context->storage.write == nullptr) return kVaultInvalidParameter;
  return context->storage.write(context->storage.handle, PageOffset(context, descriptor), buffer,
                                context->page_cache.page_size, write_through);
}

int VaultReadPages(VaultContext* context, PageDescriptor* const* pages, uint32_t count) {
  const StorageFunctionTable& storage = context->storage;
  if (storage.read_pages == nullptr || count == 0) return kVaultInvalidParameter;
  // Only the last page is checked against the length and only the first one's offset is passed on,
  // so the pages must be consecutive and in ascending order.
  if (pages[count - 1]->PageNumber() >= VaultLength(context)) return kVaultInvalidParameter;
  uint8_t* buffers[256];
  // The pointer array on the stack holds 256 entries, so this test must stay ahead of the loop
  // that fills it.
  if (count > 256) return kVaultInvalidParameter;
  for (uint32_t i = 0; i < count; ++i) buffers[i] = pages[i]->buffer;
  return storage.read_pages(storage.handle, PageOffset(context, pages[0]), buffers, count,
                            context->page_cache.page_size);
}

int VaultWritePages(VaultContext* context, PageDescriptor* first, const uint8_t* buffer,
                    uint32_t count) {
  if (context->read_only != 0) return kVaultReadOnly;
  const StorageFunctionTable& storage = context->storage;
  if (storage.write == nullptr) return kVaultInvalidParameter;
  uint32_t page_size = context->page_cache.page_size;
  uint64_t offset = PageOffset(context, first);
  uint64_t bytes = uint64_t{count} * page_size;
  // The storage call takes a 32-bit byte count. With 4096-byte pages, 1048575 pages still fit in
  // one call, while 1048576 go through the loop below.
  if (storage.write_pages != nullptr && bytes <= UINT32_MAX)
    return storage.write_pages(storage.handle, offset, buffer, static_cast<uint32_t>(bytes));
  int result = kVaultOk;
  // Stops at the first failing page; the pages before it have already been written and stay so.
  // The pages are written without asking for write-through.
  for (uint32_t i = 0; i < count && result == kVaultOk; ++i)
    result = storage.write(storage.handle, offset + uint64_t{i} * page_size,
                           buffer + uint64_t{i} * page_size, page_size, 0);
  return result;
}

int VaultDecryptPage(VaultContext* context, PageDescriptor* descriptor) {
  // Without an algorithm the buffer already holds plain content and is left untouched. Otherwise
  // it is decrypted in place, with the page number as part of the input, so a page must be
  // decrypted under the number it was encrypted with.
  if (context->keys.decrypting.algorithm == kAlgorithmNone) return kVaultOk;
  return CryptoDecryptPage(&context->crypto, &context->keys, descriptor->PageNumber(),
                           descriptor->buffer, context->page_cache.page_size);
}

int VaultEncryptPage(VaultContext* context, PageDescriptor* descriptor, uint8_t* output) {
  if (context->keys.encrypting.algorithm == kAlgorithmNone) return kVaultOk;
  // The output is source and destination at once, so the caller must have copied the plain page
  // into it beforehand. The descriptor supplies only the page number, and its own buffer is not
  // changed.
  return CryptoEncryptPage(&context->crypto, &context->keys, descriptor->PageNumber(), output,
                           output, context->page_cache.page_size);
}

int VaultCryptoAttach(VaultContext* context) {
  if (context->header == nullptr || context->header_page == nullptr) return kVaultInternal;
  EncryptionMode mode = VaultGetEncryptionMode(context);
  // The hooks a mode needs are checked when its keys are set up: they are
  // installed on the open vault.
  int result = VaultCheckEncModeForm(mode);
  // The mode and the lock are settled before anything else is touched, so a failure here leaves
  // the previous vault id and keys as they were.
  if (result == kVaultOk) result = CreatePasswordLock(context);
  if (result != kVaultOk) return result;
  std::memcpy(context->vault_id, context->header + kHeaderVaultId, kVaultIdBytes);
  CryptoSetVaultId(&context->crypto, context->vault_id);
  // Attaching again is allowed, so keys from an earlier attach are released before the pair is
  // initialised for the current mode.
  KeyPairFree(&context->keys);
  KeyPairInit(&context->keys, mode);
  context->hash_variant = 0;
  return kVaultOk;
}

void VaultCryptoDetach(VaultContext* context) {
  KeyPairFree(&context->keys);
  // An attach that failed early may not have made the lock, hence the test. Nobody may hold or
  // wait for the lock when it is destroyed.
  if (context->password_lock_created != 0) PlatMutexDestroy(&context->password_lock);
  context->password_lock_created = 0;
  FreeFilePassword(&context->file_open_password, &context->file_open_password_length);
  FreeFilePassword(&context->file_new_password, &context->file_new_password_length);
  context->default_file_mode = 0;
  context->hash_variant = 0;
  // The id is withdrawn from the crypto state before its bytes in the context are zeroed.
  CryptoSetVaultId(&context->crypto, nullptr);
  std::memset(context->vault_id, 0, kVaultIdBytes);
}

}  // namespace corvenna
