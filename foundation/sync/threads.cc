/*
 * Wraps pthread creation for threads that nobody joins and passes sleeps on to SleepMillis;
 * failures come back as pthread error numbers, not through errno.
 */
#include "foundation/sync/threads.h"

#include <pthread.h>

#include "foundation/base/time_helpers.h"

namespace corvenna {

int StartDetachedThread(void* (*start)(void*), void* argument) {
  pthread_attr_t attribute;
  int error = pthread_attr_init(&attribute);
  if (error != 0) return error;
  // Being detached lets the local handle be dropped without leaking the ended thread.
  error = pthread_attr_setdetachstate(&attribute, PTHREAD_CREATE_DETACHED);
  if (error == 0) {
    pthread_t thread;
    error = pthread_create(&thread, &attribute, start, argument);
  }
  pthread_attr_destroy(&attribute);
  return error;
}

int StartDetachedThread(void* (*start)(void*)) {
  return StartDetachedThread(start, nullptr);
}

void ThreadSleepMs(long ms) {
  SleepMillis(static_cast<int>(ms));
}

}  // namespace corvenna
