// ThreadNotify: callbacks a long-lived library thread makes on the object
// that owns it, once when the thread starts and once just before it ends.
//
// The thread that runs them owns nothing here; the implementer must outlive
// the thread. Both calls run on that thread.
#ifndef CORVENNA_FOUNDATION_SYNC_THREAD_NOTIFY_H_
#define CORVENNA_FOUNDATION_SYNC_THREAD_NOTIFY_H_

namespace corvenna {

class ThreadNotify {
 public:
  // Returns non-zero when the thread cannot keep per-thread state; callers
  // may ignore the answer.
  virtual int OnThreadStart() = 0;
  virtual void OnThreadEnd() = 0;

 protected:
  ThreadNotify() = default;
  ~ThreadNotify() = default;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_SYNC_THREAD_NOTIFY_H_
