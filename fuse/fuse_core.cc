#include "fuse/fuse_core.h"

#include <linux/fuse.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/base/time_helpers.h"
#include "foundation/component/config_statement.h"
#include "fuse/fuse_library.h"
#include "fuse/fuse_operations.h"
#include "fuse/fuse_params.h"
#include "fuse/fuse_result.h"

namespace corvenna {

const char kFuseLibraryMissingText[] =
    "libfuse.so or libfuse.so.2 must be present in the system, but none could be located. "
    "Please, install the libfuse package.";

namespace {

// The libfuse context of the operation this thread serves.
thread_local struct fuse_context* t_current_context = nullptr;
// The core whose Init event this thread is raising.
thread_local const FuseCore* t_init_core = nullptr;

// libfuse and the loop thread get this long to come up before Mount returns.
constexpr unsigned kMountSettleMicros = 5 * 1000 * 1000;

// Detaches the kernel mount at mountPoint, as a lazy unmount: the mount
// leaves the tree at once, and the connection ends once nothing holds it
// open. The channel stays open, so replies still in flight go nowhere
// instead of through freed memory. Without the right to unmount, the setuid
// helper fusermount, which mounted it, detaches it.
void DetachMount(const char* mountPoint) {
  if (umount2(mountPoint, MNT_DETACH) == 0 || errno != EPERM) return;
  const char* argv[] = {"fusermount", "-u", "-q", "-z", "--", mountPoint, nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The multi-threaded loop. libfuse's own cancels its workers while one of
// them may be inside perror("fuse: reading device"), a cancellation point
// holding stderr's lock: every later use of stderr, and exit, then waits
// forever. Here workers are cancelled only inside a plain read of the
// device, where they hold no lock, and read errors are not printed.
class MultiThreadedLoop {
 public:
  MultiThreadedLoop(FuseLibrary* library, struct fuse_session* session)
      : library_(library), session_(session) {
    channel_ = library->fuse_session_next_chan(session, nullptr);
    if (channel_) {
      fd_ = library->fuse_chan_fd(channel_);
      buffer_size_ = library->fuse_chan_bufsize(channel_);
    }
  }

  void Run() {
    if (fd_ < 0 || buffer_size_ < sizeof(struct fuse_in_header)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!StartWorker()) return;
    // As libfuse: the first worker to stop ends the others.
    finished_cv_.wait(lock, [this] { return finished_; });
    exiting_ = true;
    for (pthread_t worker : workers_) pthread_cancel(worker);
    std::list<pthread_t> workers = std::move(workers_);
    lock.unlock();
    for (pthread_t worker : workers) pthread_join(worker, nullptr);
  }

 private:
  struct WorkerStart {
    MultiThreadedLoop* loop;
    std::list<pthread_t>::iterator self;
  };

  // Called with mutex_ held.
  bool StartWorker() {
    auto self = workers_.emplace(workers_.end());
    auto* start = new WorkerStart{this, self};
    // Signals go to the application's threads, not to libfuse's.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    int rc = pthread_create(&*self, nullptr, &MultiThreadedLoop::Work, start);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
      workers_.erase(self);
      delete start;
      return false;
    }
    ++available_;
    return true;
  }

  static void* Work(void* argument) {
    std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(argument));
    MultiThreadedLoop* loop = start->loop;
    const std::list<pthread_t>::iterator self = start->self;
    start.reset();
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    std::unique_ptr<char[]> buffer(new char[loop->buffer_size_]);
    return loop->Serve(buffer.get(), self) ? nullptr : loop->Finish();
  }

  // Serves requests until the session ends (false) or this worker retires
  // as one of too many idle ones (true, detached).
  bool Serve(char* buffer, std::list<pthread_t>::iterator self) {
    FuseLibrary* library = library_;
    while (!library->fuse_session_exited(session_)) {
      pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
      ssize_t n = read(fd_, buffer, buffer_size_);
      int error = errno;
      pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
      if (library->fuse_session_exited(session_)) break;
      if (n < 0 && (error == ENOENT || error == EINTR || error == EAGAIN)) continue;
      if (n < static_cast<ssize_t>(sizeof(struct fuse_in_header))) {
        // ENODEV once unmounted, ECONNABORTED once aborted: the end.
        library->fuse_session_exit(session_);
        break;
      }
      const auto* header = reinterpret_cast<const struct fuse_in_header*>(buffer);
      // A burst of FORGETs must not start a thread each.
      const bool forget = header->opcode == FUSE_FORGET || header->opcode == FUSE_BATCH_FORGET;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (exiting_) return false;
        if (!forget) --available_;
        if (available_ == 0) StartWorker();
      }
      library->fuse_session_process(session_, buffer, static_cast<size_t>(n), channel_);
      std::lock_guard<std::mutex> lock(mutex_);
      if (!forget) ++available_;
      if (available_ > kMaxIdleWorkers && !exiting_) {
        --available_;
        pthread_detach(pthread_self());
        workers_.erase(self);
        return true;
      }
    }
    return false;
  }

  void* Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    finished_cv_.notify_all();
    return nullptr;
  }

  static constexpr int kMaxIdleWorkers = 10;
  FuseLibrary* const library_;
  struct fuse_session* const session_;
  struct fuse_chan* channel_ = nullptr;
  int fd_ = -1;
  size_t buffer_size_ = 0;
  std::mutex mutex_;
  std::condition_variable finished_cv_;
  std::list<pthread_t> workers_;
  int available_ = 0;
  bool finished_ = false;
  bool exiting_ = false;
};

void RunMultiThreadedLoop(FuseLibrary* library, struct fuse* session) {
  struct fuse_session* lowLevel = library->fuse_get_session(session);
  if (!lowLevel) return;
  if (library->fuse_start_cleanup_thread && library->fuse_start_cleanup_thread(session)) return;
  MultiThreadedLoop(library, lowLevel).Run();
  if (library->fuse_stop_cleanup_thread) library->fuse_stop_cleanup_thread(session);
}

}  // namespace

FuseCore::FuseCore() = default;

FuseCore::~FuseCore() = default;

int FuseCore::Reset() {
  ComponentCore::Reset();
  session_.store(nullptr, std::memory_order_release);
  channel_ = nullptr;
  loop_thread_ = 0;
  user_value_ = 0;
  single_threaded_ = 1;
  return 1;
}

int FuseCore::ApplyConfig(ConfigStatement* statement, const char*& result) {
  if (!statement->NameIs("LinuxFUSEParams")) return ComponentCore::ApplyConfig(statement, result);
  if (statement->IsQuery()) return SetConfigResult(result, fuse_params_ ? fuse_params_.get() : "");
  OwnedText copy = CopyText(statement->GetValue());
  if (!copy) return ENOMEM;
  fuse_params_ = std::move(copy);
  return 0;
}

int FuseCore::SetSingleThreaded(int value) {
  single_threaded_ = value;
  return 0;
}

int FuseCore::SetUserValue(int64_t value) {
  user_value_ = value;
  return 0;
}

void FuseCore::AddMountArguments(struct fuse_args* args) {
  FuseLibrary* library = FuseLibraryHolder::Get();
  library->fuse_opt_add_arg(args, mount_point_.get());
  ForEachFuseArgument(fuse_params_.get(), [&](const char* argument) {
    return library->fuse_opt_add_arg(args, argument) == 0 ? 0 : ENOMEM;
  });
}

int FuseCore::Mount(const char* mountPoint) {
  if (!mountPoint || strlen(mountPoint) < 2) return SetError(EINVAL);
  if (IsMounted()) {
    if (!loop_ended_.load(std::memory_order_acquire)) return SetError(0);
    // The kernel mount is gone: finish its cleanup, then mount again.
    if (int rc = Unmount()) return rc;
  }
  OwnedText copy = CopyText(mountPoint);
  if (!copy) return SetError(ENOMEM);
  mount_point_ = std::move(copy);

  FuseLibrary* library = FuseLibraryHolder::Get();
  if (!library->handle) return SetError(kFuseLibraryMissing, kFuseLibraryMissingText);
  if (!library->CanMount()) return SetError(ENOSYS);

  struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  AddMountArguments(&args);
  int code = 0;
  channel_ = library->fuse_mount(mount_point_.get(), &args);
  if (!channel_) {
    code = EINVAL;
  } else {
    operations_ = {};
    FillFuseOperations(&operations_);
    struct fuse* session =
        library->fuse_new(channel_, &args, &operations_, sizeof(operations_), this);
    if (!session) {
      // No kernel mount may outlive a failed Mount.
      library->fuse_unmount(mount_point_.get(), channel_);
      channel_ = nullptr;
      code = EINVAL;
    } else {
      loop_ended_.store(false, std::memory_order_release);
      session_.store(session, std::memory_order_release);
      const FuseCore* outer = t_init_core;
      t_init_core = this;
      FuseOpInit(this);
      t_init_core = outer;
      code = StartLoopThread();
    }
  }
  library->fuse_opt_free_args(&args);
  return code ? SetError(code) : 0;
}

int FuseCore::StartLoopThread() {
  int rc = pthread_create(&loop_thread_, nullptr, &FuseCore::FuseLoopThread, this);
  if (rc != 0) {
    loop_thread_ = 0;
    Unmount();
    return rc;
  }
  usleep(kMountSettleMicros);
  return 0;
}

bool FuseCore::OnOwnLibfuseThread() const {
  return t_current_context && t_current_context->private_data == this;
}

bool FuseCore::InInitEvent() const {
  return t_init_core == this;
}

int FuseCore::Unmount() {
  if (OnOwnLibfuseThread() || InInitEvent()) return SetError(EDEADLK);
  struct fuse* session = session_.exchange(nullptr, std::memory_order_acq_rel);
  if (!session) return 0;
  FuseLibrary* library = FuseLibraryHolder::Get();
  // The loop and every handler in flight must be done before the channel
  // and the session are freed: a handler replying through a freed channel
  // crashes. fuse_exit only marks the loop as ending. Detaching the mount
  // wakes the loop's readers: at once when nothing on the mount is open,
  // otherwise with the next request. The multi-threaded loop joins its
  // workers before it returns. fuse_destroy then frees the session and its
  // channel (fuse.h); fuse_unmount is not needed once the mount is detached.
  library->fuse_exit(session);
  DetachMount(mount_point_.get());
  if (loop_thread_) {
    pthread_join(loop_thread_, nullptr);
    loop_thread_ = 0;
  }
  library->fuse_destroy(session);
  channel_ = nullptr;
  return 0;
}

void* FuseCore::FuseLoopThread(void* argument) {
  FuseCore* core = static_cast<FuseCore*>(argument);
  if (core->notify_) core->notify_->OnThreadStart();
  struct fuse* session = core->session_.load(std::memory_order_acquire);
  FuseLibrary* library = FuseLibraryHolder::Get();
  // One run: when the loop returns while still mounted (the mount was
  // removed from outside), the thread ends and Unmount cleans up.
  if (session) {
    // Without the entry points of its own loop, the single-threaded loop:
    // libfuse's multi-threaded one can leave stderr locked (above).
    if (core->single_threaded_ > 0 || !library->CanLoopMultiThreaded())
      library->fuse_loop(session);
    else
      RunMultiThreadedLoop(library, session);
  }
  core->loop_ended_.store(true, std::memory_order_release);
  if (core->notify_) core->notify_->OnThreadEnd();
  return nullptr;
}

int FuseCore::FillDir(int64_t dirContext, const char* name, int64_t ino, int mode, int uid, int gid,
                      int linkCount, int64_t size, int64_t accessTime, int64_t modificationTime,
                      int64_t changeTime, int& result) {
  struct stat st = {};
  st.st_ino = ino;
  st.st_mode = mode;
  st.st_nlink = linkCount;
  st.st_uid = uid;
  st.st_gid = gid;
  st.st_size = size;
  FileTicksToTimespec(accessTime, st.st_atim);
  FileTicksToTimespec(modificationTime, st.st_mtim);
  FileTicksToTimespec(changeTime, st.st_ctim);
  auto* context = reinterpret_cast<FuseOpenDirContext*>(dirContext);
  if (!context || !context->filler || !context->buffer) return SetError(EINVAL);
  result = context->filler(context->buffer, name, &st, 0);
  return result ? SetError(result) : 0;
}

struct fuse_context* FuseCore::CurrentContext() {
  return t_current_context;
}

void FuseCore::SetCurrentContext(struct fuse_context* context) {
  t_current_context = context;
}

int FuseCore::GetCallerGid(int& gid) {
  gid = t_current_context ? static_cast<int>(t_current_context->gid) : 0;
  return 0;
}

int FuseCore::GetCallerUid(int& uid) {
  uid = t_current_context ? static_cast<int>(t_current_context->uid) : 0;
  return 0;
}

int FuseCore::GetLibraryStatus(const char*, int& status) {
  status = FuseLibraryHolder::Get()->handle ? 4 : 1;
  return 0;
}

int FuseCore::GetLibraryVersion(const char*, int64_t& version) {
  FuseLibrary* library = FuseLibraryHolder::Get();
  if (!library->fuse_version) {
    version = 0;
    return 0;
  }
  int v = library->fuse_version();
  uint64_t parts = (static_cast<uint64_t>(v / 10) << 16) | static_cast<uint64_t>(v % 10);
  version = static_cast<int64_t>(parts << 32);
  return 0;
}

int FuseCore::FileTicksToSeconds(int64_t ticks, int64_t& seconds) {
  return FileTicksToUnix(ticks, seconds);
}

int FuseCore::FileTicksToNanoseconds(int64_t ticks, int& nanoseconds) {
  return FileTicksToNanos(ticks, nanoseconds);
}

int FuseCore::SecondsToFileTicks(int64_t seconds, int nanoseconds, int64_t& ticks) {
  return UnixToFileTicksNs(seconds, nanoseconds, ticks);
}

OwnedText FuseCore::GetErrorText(int code) {
  if (code == 0) return nullptr;
  // Operations fail on many libfuse threads at once: strerror's buffer for
  // unknown codes is shared, so ask for a text of our own.
  char buffer[256];
  const char* text = strerror_r(code < 0 ? -code : code, buffer, sizeof(buffer));
  if (!text || !*text) return nullptr;
  OwnedText copy = CopyText(text);
  if (!copy) return nullptr;
  char* chars = copy.get();
  size_t length = strlen(chars);
  if (length >= 2 && chars[length - 2] == '\r' && chars[length - 1] == '\n')
    chars[length - 2] = '\0';
  return copy;
}

int FuseCore::SetError(int code) {
  SetError(code, GetErrorText(code).get());
  return code;
}

int FuseCore::SetError(int code, const char* text) {
  SetLastErrorCode(code);
  SetLastError(text ? text : "");
  return code;
}

FuseEventSink* FuseCore::Sink() {
  return static_cast<FuseEventSink*>(GetEventSink());
}

FuseEventSink* FuseCore::SinkForEvent() {
  FuseEventSink* sink = Sink();
  if (sink) sink->SetEventCodePage(GetCodePage());
  return sink;
}

int FuseCore::FireEvent(const EventSchema& event, EventParams params) {
  FuseEventSink* sink = SinkForEvent();
  return sink ? sink->FireEvent(event, params) : 0;
}

int FuseCore::FirePlatformRequest(int code, int count, void** params, int* sizes) {
  FuseEventSink* sink = SinkForEvent();
  return sink ? sink->FirePlatformRequest(code, count, params, sizes) : 0;
}

int FuseCore::FireRequest2000(int64_t& value) {
  FuseEventSink* sink = Sink();
  return sink ? sink->FireRequest2000(value) : 0;
}

int FuseCore::FireRequest2001(int64_t first, int64_t second, void*& pointer) {
  FuseEventSink* sink = Sink();
  return sink ? sink->FireRequest2001(first, second, pointer) : 0;
}

int FuseCore::FireRequest2002(void* pointer) {
  FuseEventSink* sink = Sink();
  return sink ? sink->FireRequest2002(pointer) : 0;
}

int FuseCore::ForwardRequest2001(int64_t first, int64_t second, void*& pointer) {
  return FireRequest2001(first, second, pointer);
}

}  // namespace corvenna
