// Storage in one host file (storage mode 1). The slots' handle is the
// context itself, which holds the buffered flag and two descriptors: the
// file and, when it is buffered and either journaling byte is set, a second
// write-through (O_SYNC) descriptor of the same file, used for every write
// that asks for write-through and for every read while it is open.
//
// Durability: a write-through write is durable when the slot returns
// (through the O_SYNC descriptor, else a write then a sync); a flush syncs
// the file once when anything was written or resized since the last sync,
// buffered or direct, journaled or not. Writes and size changes refuse with
// -17 once the file could only be opened for reading.
//
// No lock of its own: reads and writes of different pages may run at once.
#ifndef CORVENNA_VAULT_STORAGE_STORAGE_HOST_FILE_H_
#define CORVENNA_VAULT_STORAGE_STORAGE_HOST_FILE_H_

#include <cstdint>

#include "vault/storage/vault_context.h"

namespace corvenna {

// Closes descriptors the context still holds and installs the host-file
// slots (no release).
void StorageUseHostFile(VaultContext* context, uint8_t buffered);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_STORAGE_HOST_FILE_H_
