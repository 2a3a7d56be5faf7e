// FuseCore: the FUSE component's implementation: mount settings, the libfuse
// session and its loop thread, directory listing, caller identity, libfuse
// status and the time conversions the events use. Fire raises each event
// through the event sink (the front, FuseFacade).
//
// Ownership: the core is a member of its front; the front is the core's event
// sink and its ThreadNotify, set right after construction. The core owns the
// session, the channel, the loop thread and its texts. Destroying a mounted
// core does not unmount; the front unmounts first.
//
// Thread safety: Mount and Unmount run on application threads and must not
// overlap. libfuse calls the operation hooks (fuse/fuse_operations.h) on its
// own threads; they only read the core. The per-thread error state comes
// from ComponentCore.
#ifndef CORVENNA_FUSE_FUSE_CORE_H_
#define CORVENNA_FUSE_FUSE_CORE_H_

#include <fuse.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "foundation/base/owned_memory.h"
#include "foundation/component/component_core.h"
#include "foundation/sync/thread_notify.h"
#include "fuse/fuse_event_sink.h"
#include "fuse/fuse_events.h"

namespace corvenna {

class ConfigStatement;

// The text Mount records with -79 when libfuse cannot be loaded.
extern const char kFuseLibraryMissingText[];

class FuseCore : public ComponentCore {
 public:
  FuseCore();
  ~FuseCore() override;
  FuseCore(const FuseCore&) = delete;
  FuseCore& operator=(const FuseCore&) = delete;

  int Reset();
  int ApplyConfig(ConfigStatement* statement, const char*& result) override;
  int GetAllInMainThread() override { return 0; }
  int SetAllInMainThread(int value) override { return 0; }

  // Mounts mountPoint and starts the loop thread; returns after libfuse has
  // had 5 seconds to come up. 0 when already mounted. A mount whose loop
  // ended on its own (removed from outside) is cleaned up and mounted anew.
  int Mount(const char* mountPoint);
  // Ends the loop, detaches the kernel mount, waits for the loop thread and
  // every handler in flight, then frees the session and the channel: no
  // event is raised once it returns. While files on the mount stay open,
  // the loop ends with the next request they make, or once they are closed.
  // On one of this mount's libfuse threads (an event handler) it would wait
  // for itself, so there, and in the Init handler, it returns EDEADLK and
  // changes nothing.
  int Unmount();
  // True while the calling thread serves a request of this core's mount.
  bool OnOwnLibfuseThread() const;
  // True while the calling thread raises this core's Init event, inside
  // Mount; Unmount there returns EDEADLK too, as Mount is not done yet.
  bool InInitEvent() const;
  bool IsMounted() const { return session_.load(std::memory_order_acquire) != nullptr; }

  int FillDir(int64_t dirContext, const char* name, int64_t ino, int mode, int uid, int gid,
              int linkCount, int64_t size, int64_t accessTime, int64_t modificationTime,
              int64_t changeTime, int& result);
  int GetCallerGid(int& gid);
  int GetCallerUid(int& uid);
  int GetLibraryStatus(const char* ignored, int& status);
  int GetLibraryVersion(const char* ignored, int64_t& version);
  int FileTicksToSeconds(int64_t ticks, int64_t& seconds);
  int FileTicksToNanoseconds(int64_t ticks, int& nanoseconds);
  int SecondsToFileTicks(int64_t seconds, int nanoseconds, int64_t& ticks);
  int ReservedMethodA(const char* text) { return 0; }
  int ReservedMethodB(const char*, const char*, const char*, int, int&) { return 0; }
  int ReservedMethodC(const char*, const char*, const char*, int, int&) { return 0; }

  int GetSingleThreaded() const { return single_threaded_.load(); }
  int SetSingleThreaded(int value);
  int GetReservedInt() const { return 0; }
  int SetReservedInt(int value) { return 0; }
  int64_t GetUserValue() const { return user_value_; }
  int SetUserValue(int64_t value);
  struct fuse* GetSession() const {
    return session_.load(std::memory_order_acquire);
  }
  void SetThreadNotify(ThreadNotify* notify) { notify_ = notify; }
  ThreadNotify* GetThreadNotify() const { return notify_; }

  // strerror of |code| with a trailing CR LF cut; empty for 0.
  static OwnedText GetErrorText(int code);
  // Record code (with its strerror text, or the given text) as the calling
  // thread's last error; return the code.
  int SetError(int code);
  int SetError(int code, const char* text);

  // The libfuse context of the operation the calling thread is serving;
  // null outside the operation hooks.
  static struct fuse_context* CurrentContext();
  static void SetCurrentContext(struct fuse_context* context);

  // Raises FUSE event `Id` (fuse/fuse_events.h) with the caller's variables
  // in slot order; the schema's answers come back into them. Each argument
  // must have its slot's type exactly, and an answer slot a variable: checked
  // at compile time. The sink gets the code page first; 0 without a sink.
  template <int Id, typename... Args>
  int Fire(Args&&... args) {
    constexpr const EventSchema& event = FuseEvent(Id);
    static_assert(ArgumentsFit<Args&&...>(event), "arguments differ from the event's schema");
    auto params = ParamAddresses(args...);
    return FireEvent(event, EventParams(params.data(), event.count));
  }
  // The same for a schema chosen at run time; params as FuseEventSink takes them.
  int FireEvent(const EventSchema& event, EventParams params);

  // The internal requests and the platform request: passed on to the sink as
  // they are, without the code page call for the requests.
  int FirePlatformRequest(int code, int count, void** params, int* sizes);
  int FireRequest2000(int64_t& value);
  int FireRequest2001(int64_t first, int64_t second, void*& pointer);
  int FireRequest2002(void* pointer);
  int ForwardRequest2001(int64_t first, int64_t second, void*& pointer);

 private:
  static void* FuseLoopThread(void* core);
  FuseEventSink* Sink();
  // The sink, told the core's code page; null without one.
  FuseEventSink* SinkForEvent();
  int StartLoopThread();
  void AddMountArguments(struct fuse_args* args);

  struct fuse_operations operations_ = {};
  std::atomic<struct fuse*> session_{nullptr};
  struct fuse_chan* channel_ = nullptr;
  pthread_t loop_thread_ = 0;
  OwnedText fuse_params_;
  int64_t user_value_ = 0;
  OwnedText mount_point_;
  std::atomic<int> single_threaded_{1};
  // Set by the loop thread when its loop returns; with session_ still set the
  // mount was ended from outside.
  std::atomic<bool> loop_ended_{false};
  ThreadNotify* notify_ = nullptr;
};

}  // namespace corvenna

#endif  // CORVENNA_FUSE_FUSE_CORE_H_
