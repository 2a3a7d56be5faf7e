/*
 * Passes log text to one process-wide hook, filtered by level. Write copies the hook under the
 * mutex, links a record of the call from its own stack into a shared list, and runs the hook
 * unlocked. RemoveHook uses that list to wait until other threads have left the hook. WriteFormat
 * builds its text in a buffer from the pool, or from malloc while no pool exists, and passes it to
 * Write.
 */
#include "foundation/log/debug_log.h"

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "foundation/log/log_buffer_pool.h"
#include "foundation/text/lite_string.h"

namespace corvenna {
namespace {

// One call of the hook in progress, linked on the calling thread's stack so
// that RemoveHook can wait for it.
struct HookCall {
  LogHook hook;
  void* context;
  pthread_t thread;
  HookCall* previous;
  HookCall* next;
};

// Constant-initialised: usable before and after the load-order statics.
pthread_mutex_t g_hook_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_call_returned = PTHREAD_COND_INITIALIZER;
LogHook g_hook = nullptr;
void* g_context = nullptr;
HookCall* g_calls = nullptr;
int g_removers = 0;
std::atomic<bool> g_hook_installed{false};
std::atomic<int> g_level{0};
std::atomic<LogBufferPool*> g_pool{nullptr};

// A filter without the mutex: at g_level 2, level 2 passes and level 3 is dropped. The hook may
// still go afterwards, so Write checks it again under the mutex.
bool Enabled(int level) {
  return level <= g_level.load(std::memory_order_relaxed) &&
         g_hook_installed.load(std::memory_order_acquire);
}

// The caller holds g_hook_mutex. Calls made by self don't count, so a hook can remove itself
// without waiting for its own return.
bool HasCallOf(LogHook hook, void* context, pthread_t self) {
  for (HookCall* call = g_calls; call; call = call->next)
    if (call->hook == hook && call->context == context && !pthread_equal(call->thread, self))
      return true;
  return false;
}

char* AcquireBuffer(int size) {
  LogBufferPool* pool = g_pool.load(std::memory_order_acquire);
  return pool ? pool->Acquire(size) : static_cast<char*>(malloc(size));
}

void ReleaseBuffer(char* buffer) {
  LogBufferPool* pool = g_pool.load(std::memory_order_acquire);
  if (pool)
    pool->Release(buffer);
  else
    free(buffer);
}

}  // namespace

void DebugLog::Write(int level, const char* text) {
  if (!Enabled(level)) return;
  HookCall call{nullptr, nullptr, pthread_self(), nullptr, nullptr};
  pthread_mutex_lock(&g_hook_mutex);
  call.hook = g_hook;
  call.context = g_context;
  if (call.hook) {
    call.next = g_calls;
    if (g_calls) g_calls->previous = &call;
    g_calls = &call;
  }
  pthread_mutex_unlock(&g_hook_mutex);
  if (!call.hook) return;

  // Runs without the mutex, so the hook may itself log or change the hook.
  call.hook(call.context, level, text);

  // The record lives in this stack frame and must be unlinked before returning.
  pthread_mutex_lock(&g_hook_mutex);
  if (call.previous)
    call.previous->next = call.next;
  else
    g_calls = call.next;
  if (call.next) call.next->previous = call.previous;
  if (g_removers > 0) pthread_cond_broadcast(&g_call_returned);
  pthread_mutex_unlock(&g_hook_mutex);
}

void DebugLog::WriteFormat(int level, const char* format, ...) {
  if (!Enabled(level) || IsNullOrEmpty(format)) return;
  va_list args;
  va_start(args, format);
  // Measuring consumes an argument list, so it works on a copy and args stays fresh for the second
  // pass.
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // "abc" measures 3 and needs 4 bytes with its terminator; a negative length is a format error
  // and drops the message.
  char* buffer = length >= 0 ? AcquireBuffer(length + 1) : nullptr;
  if (buffer) {
    vsnprintf(buffer, static_cast<size_t>(length) + 1, format, args);
    Write(level, buffer);
    ReleaseBuffer(buffer);
  }
  va_end(args);
}

// Doesn't wait: calls of the previous hook may still be running on return.
void DebugLog::SetHook(LogHook hook, void* context) {
  pthread_mutex_lock(&g_hook_mutex);
  g_hook = hook;
  g_context = hook ? context : nullptr;
  g_hook_installed.store(hook != nullptr, std::memory_order_release);
  pthread_mutex_unlock(&g_hook_mutex);
}

void DebugLog::RemoveHook(LogHook hook, void* context) {
  pthread_t self = pthread_self();
  pthread_mutex_lock(&g_hook_mutex);
  if (g_hook == hook && g_context == context) {
    g_hook = nullptr;
    g_context = nullptr;
    g_hook_installed.store(false, std::memory_order_release);
  }
  // The wait gives up the mutex, letting writers unlink and broadcast; the list is searched again
  // after each wake-up.
  g_removers++;
  while (HasCallOf(hook, context, self)) pthread_cond_wait(&g_call_returned, &g_hook_mutex);
  g_removers--;
  pthread_mutex_unlock(&g_hook_mutex);
}

int DebugLog::GetLogLevel() {
  return g_level.load(std::memory_order_relaxed);
}

void DebugLog::SetLogLevel(int level) {
  g_level.store(level, std::memory_order_relaxed);
}

void DebugLog::InitBufferPool() {
  // A failed allocation stores null, which leaves buffers to malloc.
  g_pool.store(new (std::nothrow) LogBufferPool(kPooledBufferSize, kPooledBuffersKept),
               std::memory_order_release);
}

void DebugLog::DestroyBufferPool() {
  delete g_pool.exchange(nullptr);
}

}  // namespace corvenna
