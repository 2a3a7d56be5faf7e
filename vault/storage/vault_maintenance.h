// The maintenance thread of a mounted vault: once the transaction manager
// leaves an automatic compaction to it, it waits for a whole interval
// without a user transaction starting, then flushes the vault and compacts
// it (yielding to transactions that wait to start), and does so again after
// every later quiet interval.
//
// One thread per mounted writable vault that may grow, while an interval
// is set. The mount starts it, the unmount stops it; an interval change on
// a mounted vault stops or starts it (VaultSetMaintenanceInterval).
//
// Threads: start and stop may be called from any thread, and race each
// other safely; neither may be called from the thread's own hooks. The
// thread works through the engine's ordinary locks, concurrently with
// application calls.
#ifndef CORVENNA_VAULT_STORAGE_VAULT_MAINTENANCE_H_
#define CORVENNA_VAULT_STORAGE_VAULT_MAINTENANCE_H_

#include <cstdint>

#include "vault/storage/vault_context.h"

namespace corvenna {

// The maintenance lock and both events, for a vault mounted writable;
// nothing to do when they exist.
int VaultMaintenanceCreate(VaultContext* context);
// Stops the thread, then destroys the lock and the events. Run once the
// transaction manager can no longer reach the events.
void VaultMaintenanceDestroy(VaultContext* context);

// Starts the thread unless the interval is 0, no lock exists yet or a
// thread runs, and returns once it runs. A start hook that refuses ends the
// thread before it runs: its result is returned and nothing is left
// started. A thread failure is returned as well.
int VaultMaintenanceStart(VaultContext* context);
// Asks the thread to stop and waits until it has ended (mid-flush or
// mid-compaction it finishes that step first). Nothing to do without one.
void VaultMaintenanceStop(VaultContext* context);

// Maximum unset or above the minimum.
bool VaultIsGrowable(VaultContext* context);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_VAULT_MAINTENANCE_H_
