// A vault's pages are outside input: any image must either be refused with
// one of the header's codes or be read as a header that passes every check,
// whose encryption mode is refused or gives keys that page reads through the
// cache respect; its first page, read as a vault page, must be refused with
// -3 unless its checksum has an accepted form; never touching memory outside
// the buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/crc32.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/key_record.h"
#include "vault/storage/page_allocator.h"
#include "vault/storage/page_checksum.h"
#include "vault/storage/page_header.h"
#include "vault/storage/plat_threads.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_result.h"

namespace {

using namespace corvenna;

struct Image {
  const uint8_t* bytes;
  size_t size;
};

int ReadImage(void* handle, uint64_t offset, void* buffer, uint32_t count) {
  auto* image = static_cast<Image*>(handle);
  if (offset > image->size || image->size - offset < count) return kVaultInvalidParameter;
  std::memcpy(buffer, image->bytes + offset, count);
  return kVaultOk;
}

bool Refusal(int result) {
  return result == kVaultInvalidFile || result == kVaultCorrupted ||
         result == kVaultInvalidParameter || result == kVaultNewerVersion;
}

// What an accepted header must hold.
void CheckAccepted(VaultContext* context, uint64_t offset) {
  if (context->header == nullptr) abort();
  uint32_t page_size = context->page_size;
  if (VaultCheckPageSize(page_size) != kVaultOk || offset % page_size != 0) abort();
  if (VaultHeaderField(context, kHeaderPageSize) != page_size) abort();
  if (VaultHeaderField(context, kHeaderLowestVersion) > kVaultFormatVersion) abort();
  if (VaultHeaderCheck(context, true) != kVaultOk) abort();
}

bool ChecksumAccepted(std::vector<uint8_t> page) {
  uint32_t stored = LoadLe32(page.data());
  StoreLe32(page.data(), 0);
  uint32_t size = static_cast<uint32_t>(page.size());
  return stored == kLegacyPageChecksum || stored == Crc32Compute(page.data(), size) ||
         stored == Crc32Compute(page.data() + 4, size - 4);
}

// The first 512 bytes as a page read from storage, in a writable session.
void ReadAsPage(VaultContext* context, const uint8_t* data, size_t size) {
  if (size < kVaultInitialPageSize) return;
  PageAllocator allocator{};
  DiagnosticSink sink{nullptr, nullptr};
  if (PageAllocatorInit(&allocator, &context->page_cache, kVaultInitialPageSize, 1, 2, 0, 0, 1, 1,
                        0, 0, sink, context, nullptr, nullptr) != kVaultOk) {
    return;
  }
  PageAllocatorSetSession(&allocator, 0x5EED);
  std::vector<uint8_t> original(data, data + kVaultInitialPageSize);
  PageDescriptor* page = nullptr;
  if (PageCacheAllocPage(&context->page_cache, &page, 1, 0) == kVaultOk) {
    std::memcpy(page->buffer, original.data(), original.size());
    int result = PageAllocatorAfterRead(&allocator, page);
    if (result != kVaultOk && result != kVaultCorrupted) abort();
    if ((result == kVaultOk) != ChecksumAccepted(original)) abort();
    if (result == kVaultOk && PageSessionStamp(page->buffer) != 0x5EED &&
        PageSessionStamp(original.data()) != 0) {
      abort();
    }
    PageCacheFreePage(&context->page_cache, page);
  }
  PageAllocatorDestroy(&allocator);
  // The allocator installed its hooks in the cache; it goes with this frame.
  PageCacheSetHooks(&context->page_cache, nullptr, nullptr, nullptr);
}

bool PageReadRefusal(int result) {
  return result == kVaultCorrupted || result == kVaultInvalidPassword ||
         result == kVaultInvalidParameter;
}

// The header's encryption mode is outside input too: attaching the keys
// refuses it, or leaves page reads through the cache that either fail
// cleanly or, for pages inside the vault stored in the clear (no
// encryption, or a type never encrypted), return the stored bytes.
void ReadThroughCache(VaultContext* context, const uint8_t* data, size_t size) {
  int result = VaultCryptoAttach(context);
  if (result == kVaultInvalidParameter || result == kVaultNoCustomEncryption) return;
  if (result != kVaultOk) abort();
  bool plain = VaultGetEncryptionMode(context) == 0;
  if ((context->keys.ready == kKeysReady) != plain) abort();
  uint32_t page_size = context->page_size;
  uint32_t length = VaultHeaderField(context, kHeaderVaultPages);
  for (uint32_t number : {1u, length}) {
    PageDescriptor* page = nullptr;
    result = PageCacheGetPage(&context->page_cache, &page, number, 1, 1);
    if (result != kVaultOk) {
      if (!PageReadRefusal(result) || page != nullptr) abort();
      continue;
    }
    uint64_t offset = uint64_t{number} * page_size;
    if (number >= length || offset + page_size > size) abort();
    bool clear = plain || PageType(data + offset) >= kFirstClearPageType;
    if (!clear || std::memcmp(page->buffer, data + offset, page_size) != 0) abort();
    PageCacheRelease(&context->page_cache, page);
  }
  VaultCryptoDetach(context);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PlatThreadingInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Image image{data, size};
  VaultContext* context = nullptr;
  if (VaultContextCreate(&context, 0, 0, 0, 0) != kVaultOk) return 0;
  context->storage.handle = &image;
  context->storage.read = ReadImage;
  if (VaultCreatePageCache(context) != kVaultOk) abort();
  ReadAsPage(context, data, size);
  int result = BootRecordRead(context);
  uint64_t offset = BootRecordHeaderOffset(context);
  if (result == kVaultOk) {
    if (context->boot_record_present != 0 && offset == 0) abort();
    result = VaultHeaderRead(context, offset);
  }
  if (result == kVaultOk) {
    CheckAccepted(context, offset);
    ReadThroughCache(context, data, size);
  } else if (!Refusal(result) || context->header != nullptr) {
    abort();
  }
  VaultContextFree(context);
  return 0;
}
