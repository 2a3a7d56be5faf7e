// Mounting a vault: between reading its header and offering it to callers
// the engine builds its in-memory structures in a fixed order (diagnostic
// sink, name-index descriptor, page allocator, transaction manager with the
// vault's page types, registry of open objects),
// then, on a writable vault, finishes what an unfinished session left in
// the journal and starts a session of its own. Unmounting takes them down
// in reverse.
//
// Session marker: a writable mount stores a fresh non-zero marker in the
// header and stamps every page it writes with it; a clean close writes 0.
// A mount that finds a non-zero marker recovers: each journal slot is
// replayed with the old marker as the session stamp, the bitmaps are
// recounted, and only then are the marker and the slots cleared.
//
// An encrypted vault whose recovery is due cannot replay its journal before
// a password readies its keys. Its writable mount defers the recovery: it
// writes nothing, and every transaction but recovery's gives -16 until
// VaultResumeRecovery (run by VaultSetPassword) has recovered it.
//
// Threads: mount and unmount run on one thread with no other user of the
// context; VaultBeginTransaction is safe from any thread while mounted.
#ifndef CORVENNA_VAULT_STORAGE_VAULT_MOUNT_H_
#define CORVENNA_VAULT_STORAGE_VAULT_MOUNT_H_

#include <cstdint>

#include "vault/objects/btree.h"
#include "vault/storage/transactions.h"
#include "vault/storage/vault_context.h"

namespace corvenna {

constexpr uint32_t kAutoCompactPercent = 25;
constexpr uint32_t kRootDirectoryPermissions = 0x41FF;

// Builds the structures of the vault whose header is held and whose keys
// are attached; recovers and starts a session when it is writable. On
// failure everything built is taken down again.
int VaultMount(VaultContext* context);
// Closes the structures in reverse: new transactions are refused, the
// running ones are waited for, then the manager and the allocator's lock
// go. The held header, the page cache and the keys stay. The first error.
int VaultUnmountStructures(VaultContext* context);

// A user transaction: -15 unless the vault is mounted, -16 while its
// recovery waits for the keys.
int VaultBeginTransaction(VaultContext* context, Transaction** transaction);

// The root directory, kept open in the context while mounted: created as
// the first object after the first bitmap page by a format, opened by an
// open; close releases it (nothing held gives nothing to do).
int VaultCreateRootDirectory(VaultContext* context);
int VaultOpenRootDirectory(VaultContext* context);
void VaultCloseRootDirectory(VaultContext* context);

// The pages kept free for the vault's deepest tree: 2 at depth 0, else
// 2 x depth + 1, from the header's deepest-level field.
uint32_t VaultReserveForDepth(uint32_t depth);
int VaultApplyReserve(VaultContext* context);
// A B-tree of the vault reached depth levels: a deeper vault stores it in
// the header, writes the header and keeps a larger reserve.
void VaultNoteTreeDepth(VaultContext* context, uint32_t depth);
// VaultNoteTreeDepth as the name index's node-created hook; the tree
// descriptor's owner is the VaultContext.
void VaultNoteTreeDepthHook(const BTreeDescriptor* descriptor, uint16_t level);

// The steps of the mount that the test harnesses share.
// Initialises the allocator from the held header over the storage's
// length: a longer storage (left by a crash while the vault grew) is cut
// back to the header's length, which is all that committed data can reach;
// a shorter one is adopted. The header's length becomes the allocator's.
int VaultMountAllocator(VaultContext* context, uint32_t reserve);
// Recovery with the header's marker, when it is non-zero; the marker and
// the slots are cleared only when every replay and the recount worked.
int VaultRecoverSession(VaultContext* context, TransactionManager* manager);
// A fresh non-zero marker in the header and the allocator, and the header
// written.
int VaultStartSession(VaultContext* context);

// The deferred recovery of a mount, once the keys are ready: the page
// cache is emptied of pages read without the keys, then recovery and the
// session start run as the mount runs them. Nothing to do gives 0; a
// failed recovery is returned and the recovery stays due.
int VaultResumeRecovery(VaultContext* context);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_VAULT_MOUNT_H_
