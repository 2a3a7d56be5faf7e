#include "library/library_statics.h"

#include <cstddef>

#include "foundation/containers/thread_local.h"
#include "foundation/log/debug_log.h"
#include "foundation/sync/cancellation.h"
#include "foundation/sync/task.h"
#include "foundation/text/lite_string.h"
#include "fuse/fuse_library.h"
#include "vault/api/vault_c_api.h"
#include "vault/api/vault_object.h"

namespace corvenna {
namespace {

struct StaticStage {
  const char* name;
  void (*init)();
  void (*destroy)();
};

// Load order. Later stages may use everything built by earlier ones.
//  0. the per-thread registry: created on first use; at unload, last of
//     all, its key is deleted so that no thread end calls into unloaded code;
//  1. the vault engine's global initialisation (processor features and the
//     cryptographic implementations, thread attributes, character sets);
//  2. the vault component's statics;
//  3. the foundation's class statics: path separator, static cancellation
//     sources, log buffer pool, task pool;
//  4. the holder of the libfuse loader.
const StaticStage kStages[] = {
    {"per-thread values", nullptr, ThreadLocalStaticsDestroy},
    {"vault engine", VaultEngineInit, VaultEngineShutdown},
    {"vault component", VaultComponentStaticInit, VaultComponentStaticDestroy},
    // 3. foundation
    {"path separator", PathSeparatorInit, PathSeparatorDestroy},
    {"static cancellation sources", StaticCancellationSources::Build,
     StaticCancellationSources::Release},
    {"debug log buffer pool", DebugLog::InitBufferPool, DebugLog::DestroyBufferPool},
    {"task pool", TaskPool::InitInstance, TaskPool::DestroyInstance},
    // 4. libfuse loader
    {"libfuse loader holder", FuseLibraryHolder::StaticInit, FuseLibraryHolder::StaticDestroy},
};

bool g_initialised = false;

}  // namespace

void LibraryStaticsInit() {
  if (g_initialised) return;
  g_initialised = true;
  for (const StaticStage& stage : kStages)
    if (stage.init) stage.init();
}

void LibraryStaticsDestroy() {
  if (!g_initialised) return;
  g_initialised = false;
  for (size_t i = sizeof(kStages) / sizeof(kStages[0]); i-- > 0;)
    if (kStages[i].destroy) kStages[i].destroy();
}

}  // namespace corvenna
