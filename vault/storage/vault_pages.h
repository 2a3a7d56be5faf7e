// The vault's side of its page cache: the page-size rule, the cache's
// creation with the vault's budget, the hooks through which cached pages
// reach the storage function table and the page keys, and the attaching
// of those keys to an open vault's header.
//
// Page p lives at byte p x page size. The header's vault length bounds
// every read: a page at or past it is corruption, whatever the storage
// holds there. Hooks run on whichever engine thread uses the cache.
#ifndef CORVENNA_VAULT_STORAGE_VAULT_PAGES_H_
#define CORVENNA_VAULT_STORAGE_VAULT_PAGES_H_

#include <cstdint>

#include "vault/storage/page_cache.h"
#include "vault/storage/vault_context.h"

namespace corvenna {

constexpr uint32_t kVaultMinPageSize = 512;
constexpr uint32_t kVaultMaxPageSize = 65536;
constexpr uint32_t kVaultPageCacheBudget = 16777216;  // bytes
constexpr uint32_t kVaultFreeDescriptors = 64;

// 0 for a power of two from 512 to 65536, else -24.
int VaultCheckPageSize(uint32_t page_size);

// The context's page cache: budget / page size - 1 pages, writes deferred
// unless the vault journals. -24 for a page size VaultCheckPageSize refuses.
int VaultCreatePageCache(VaultContext* context);
// Writes the remaining dirty pages and frees the cache; the first error.
int VaultDestroyPageCache(VaultContext* context);

// The cache's descriptor hooks: a zeroed descriptor owning a zeroed page
// buffer of the cache's page size, 4096-aligned (-19).
int PageBufferAlloc(VaultContext* context, PageDescriptor** descriptor);
void PageBufferFree(VaultContext* context, PageDescriptor* descriptor);

// Reads the descriptor's page; past the vault length -3 with diagnostic
// (0, 26, 17170, page number).
int VaultReadPage(VaultContext* context, PageDescriptor* descriptor);
// Writes buffer at the descriptor's page; -17 on a read-only vault.
int VaultWritePage(VaultContext* context, PageDescriptor* descriptor, const uint8_t* buffer,
                   uint8_t write_through);
// Reads count consecutive pages (from pages[0]'s, at most 256) into their
// buffers where the storage reads several at once; else, or past the vault
// length, -24 without a diagnostic: a read-ahead only.
int VaultReadPages(VaultContext* context, PageDescriptor* const* pages, uint32_t count);
// Writes count page images from buffer at first's page and the ones after
// it, without write-through: in one request where the storage takes several
// pages, else page by page. -17 read-only.
int VaultWritePages(VaultContext* context, PageDescriptor* first, const uint8_t* buffer,
                    uint32_t count);
// The page body transforms with the context's keys, bytes 32 to the end,
// the page number as the unit and the stored checksum as its second word.
// Nothing while the record in use has no cipher; -16 while the keys are
// not ready.
int VaultDecryptPage(VaultContext* context, PageDescriptor* descriptor);
int VaultEncryptPage(VaultContext* context, PageDescriptor* descriptor, uint8_t* output);

// Readies the context's keys for the held header: the crypto context
// points at the context's copy of the header's vault id (it outlives the
// held header, for the pages a close still writes), the key pair names the header's mode
// (ready at once for mode 0, else once a password has set up its keys) and
// the password lock exists. Keys of an earlier attach are freed. The mode
// comes from storage: one the crypto context cannot serve is refused (-24,
// or -18 when its application hooks are missing) with nothing changed;
// -200 without a held header, or the lock's error.
int VaultCryptoAttach(VaultContext* context);
// Wipes and frees the keys and both default file passwords, resets the
// default file mode and the hash variant, destroys the password lock and
// forgets the vault id. Harmless on a context never attached.
void VaultCryptoDetach(VaultContext* context);

// Wipes and frees a default file password (null is fine) and empties it.
void FreeFilePassword(uint8_t** password, uint32_t* length);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_VAULT_PAGES_H_
