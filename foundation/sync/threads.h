// Thread helpers of the library's own threads: detached start and sleep.
#ifndef CORVENNA_FOUNDATION_SYNC_THREADS_H_
#define CORVENNA_FOUNDATION_SYNC_THREADS_H_

namespace corvenna {

// Starts a detached thread running start(argument). 0, or the error of the
// first thread call that failed.
int StartDetachedThread(void* (*start)(void*), void* argument);
int StartDetachedThread(void* (*start)(void*));

void ThreadSleepMs(long ms);

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_SYNC_THREADS_H_
