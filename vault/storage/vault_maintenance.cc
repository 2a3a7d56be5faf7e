#include "vault/storage/vault_maintenance.h"

#include "foundation/base/time_helpers.h"
#include "foundation/log/debug_log.h"
#include "vault/storage/compaction.h"
#include "vault/storage/vault_properties.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint8_t kRunning = 0xFF;
constexpr int kHandOverPollMs = 1;

bool StopRequested(VaultContext* context) {
  return context->maintenance_stop_count.load() != 0;
}

// A compaction stops at its next step once a stop is asked for, so that a
// close need not wait for a long run.
int StopCompactionOnRequest(void* data, int, int, uint64_t, uint64_t, int, uint8_t* stop) {
  if (StopRequested(static_cast<VaultContext*>(data))) *stop = 1;
  return kVaultOk;
}

// Waits until a whole interval passes without a user transaction starting
// (*quiet), or a stop or an error ends the wait.
int WaitForQuiet(VaultContext* context, bool* quiet) {
  *quiet = false;
  for (;;) {
    uint8_t timed_out = 0;
    int result = PlatEventWaitTimeout(&context->maintenance_timer,
                                      context->maintenance_interval.load(), &timed_out);
    PlatEventReset(&context->maintenance_timer);
    if (result != kVaultOk || StopRequested(context)) return result;
    if (timed_out != 0) {
      *quiet = true;
      return kVaultOk;
    }
  }
}

// Another compaction running, or one interrupted by a waiting transaction
// or a stop, is no failure of the round.
int FlushAndCompact(VaultContext* context) {
  int result = VaultFlush(context);
  if (result != kVaultOk) return result;
  uint32_t moved = 0;
  uint32_t pages_left = 0;
  result = TxnManagerCompactOnRequest(&context->transactions, kCompactYield, &moved, &pages_left,
                                      context, StopCompactionOnRequest);
  if (result == kVaultSharingViolation || result == kVaultInterrupted) result = kVaultOk;
  return result;
}

// A request is served by one round: the event is reset once the round
// has run, since the round's own work raises it again while the compaction
// is still due; a transaction that ends with one due afterwards raises it
// anew. A failed flush or compaction is logged and the thread stays for
// the next request; only a failed wait ends it.
void RunRounds(VaultContext* context) {
  while (context->maintenance_interval.load() != 0 && !StopRequested(context)) {
    if (PlatEventWait(&context->maintenance_work) != kVaultOk || StopRequested(context)) return;
    bool quiet = false;
    if (WaitForQuiet(context, &quiet) != kVaultOk) return;
    if (!quiet) continue;
    int result = FlushAndCompact(context);
    PlatEventReset(&context->maintenance_work);
    if (result != kVaultOk)
      DebugLog::WriteFormat(DebugLog::kFailure, "Vault maintenance round failed with %d", result);
    if (context->thread_round_hook != nullptr)
      context->thread_round_hook(context->thread_user_data);
  }
}

// The thread's last touch of the context: whoever sees it ended may free it.
void MarkEnded(VaultContext* context, int start_result) {
  PlatMutexGuard guard(&context->maintenance_lock);
  PlatEventReset(&context->maintenance_work);
  context->maintenance_running.store(0);
  context->maintenance_start_result = start_result;
  context->maintenance_ended.store(1);
}

void* MaintenanceMain(void* argument) {
  auto* context = static_cast<VaultContext*>(argument);
  int result = kVaultOk;
  if (context->thread_start_hook != nullptr) {
    result = context->thread_start_hook(context->thread_user_data);
  }
  if (result != kVaultOk) {
    MarkEnded(context, result);
    return nullptr;
  }
  {
    PlatMutexGuard guard(&context->maintenance_lock);
    context->maintenance_running.store(kRunning);
  }
  RunRounds(context);
  MarkEnded(context, kVaultOk);
  return nullptr;
}

// Under the maintenance lock, for a thread that has ended or never began.
void Reap(VaultContext* context) {
  TxnManagerSetMaintenanceEvents(&context->transactions, nullptr, nullptr);
  context->maintenance_thread = 0;
  context->maintenance_stop_count.store(0);
}

// The thread runs, or ended before it ran (its start hook refused).
int AwaitRunning(VaultContext* context) {
  for (;;) {
    {
      PlatMutexGuard guard(&context->maintenance_lock);
      // A stop that came first reaped it.
      if (context->maintenance_thread == 0) return kVaultOk;
      if (context->maintenance_running.load() != 0) return kVaultOk;
      if (context->maintenance_ended.load() != 0) {
        int result = context->maintenance_start_result;
        Reap(context);
        return result;
      }
    }
    SleepMillis(kHandOverPollMs);
  }
}

void DestroyEvents(VaultContext* context) {
  PlatEventDestroy(&context->maintenance_timer);
  PlatEventDestroy(&context->maintenance_work);
}

}  // namespace

int VaultMaintenanceCreate(VaultContext* context) {
  if (context->maintenance_lock_created != 0) return kVaultOk;
  int result = PlatMutexInit(&context->maintenance_lock);
  if (result != kVaultOk) return result;
  result = PlatEventInit(&context->maintenance_work);
  if (result == kVaultOk) {
    result = PlatEventInit(&context->maintenance_timer);
    if (result != kVaultOk) PlatEventDestroy(&context->maintenance_work);
  }
  if (result != kVaultOk) {
    PlatMutexDestroy(&context->maintenance_lock);
    return result;
  }
  context->maintenance_thread = 0;
  context->maintenance_lock_created = 1;
  return kVaultOk;
}

void VaultMaintenanceDestroy(VaultContext* context) {
  if (context->maintenance_lock_created == 0) return;
  VaultMaintenanceStop(context);
  DestroyEvents(context);
  PlatMutexDestroy(&context->maintenance_lock);
  context->maintenance_lock_created = 0;
}

int VaultMaintenanceStart(VaultContext* context) {
  if (context->maintenance_interval.load() == 0 || context->maintenance_lock_created == 0) {
    return kVaultOk;
  }
  {
    PlatMutexGuard guard(&context->maintenance_lock);
    // One that ended on an error of its own makes room for a new one.
    if (context->maintenance_thread != 0 && context->maintenance_ended.load() != 0) Reap(context);
    if (context->maintenance_thread != 0) return kVaultOk;
    PlatEventReset(&context->maintenance_work);
    PlatEventReset(&context->maintenance_timer);
    context->maintenance_running.store(0);
    context->maintenance_ended.store(0);
    context->maintenance_stop_count.store(0);
    context->maintenance_start_result = kVaultOk;
    TxnManagerSetMaintenanceEvents(&context->transactions, &context->maintenance_work,
                                   &context->maintenance_timer);
    context->maintenance_thread = 1;
    int result = PlatThreadStart(MaintenanceMain, context);
    if (result != kVaultOk) {
      Reap(context);
      return result;
    }
  }
  return AwaitRunning(context);
}

void VaultMaintenanceStop(VaultContext* context) {
  if (context->maintenance_lock_created == 0) return;
  for (;;) {
    {
      PlatMutexGuard guard(&context->maintenance_lock);
      if (context->maintenance_thread == 0) return;
      if (context->maintenance_ended.load() != 0) {
        Reap(context);
        return;
      }
      context->maintenance_stop_count.fetch_add(1);
      PlatEventSet(&context->maintenance_work);
      PlatEventSet(&context->maintenance_timer);
    }
    SleepMillis(kHandOverPollMs);
  }
}

bool VaultIsGrowable(VaultContext* context) {
  PageAllocator* allocator = &context->page_allocator;
  PageAllocatorGuard guard(allocator);
  return allocator->maximum == 0 || allocator->maximum > allocator->minimum;
}

}  // namespace corvenna
