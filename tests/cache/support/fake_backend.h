// FakeBackend: the external storage of the cache tests, reached as an
// application's event function. Per File ID it keeps a remote byte array
// (in memory, or in a host file so that it outlives a killed child process)
// and serves ReadData and WriteData honestly from it: a read copies what the
// remote holds at the position, a write stores the bytes and sets the
// remote's length to the call's Size (grown when the bytes reach past it).
//
// Per call a script may add latency, set the result code, report a short
// count (only that many bytes move), return non-zero (nothing moves), or
// hold the call until the test releases it. A read that meets the remote's
// end with no scripted result or count answers 0x81. Every call is logged; any
// other event is logged with its id only and answered 0.
//
// BackendHooks is the adapter that sets an event function as a cache
// object's ReadData and WriteData hooks: each hook call is packed into the
// nine slots of the events and the answers (bytes done, result) come back.
//
// Thread safety: every method may be called from any thread; calls may
// overlap, and only the moving of bytes is serialised. The backend must
// outlive every cache that calls it.
#ifndef CORVENNA_TESTS_CACHE_SUPPORT_FAKE_BACKEND_H_
#define CORVENNA_TESTS_CACHE_SUPPORT_FAKE_BACKEND_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cache/component/cache_object.h"
#include "corvenna.h"
#include "foundation/component/event_schema.h"

namespace corvenna {

constexpr int kBackendEventReadData = 7;
constexpr int kBackendEventWriteData = 10;

// The slots of both events, in order.
enum BackendSlot : int {
  kSlotFileId,
  kSlotSize,
  kSlotPosition,
  kSlotFlags,
  kSlotBuffer,
  kSlotCount,
  kSlotDone,
  kSlotFileContext,
  kSlotResult,
  kBackendSlotCount
};

inline constexpr EventSchema kBackendReadDataEvent =
    MakeEvent(kBackendEventReadData, "ReadData",
              {slot::kText, slot::kInt64, slot::kInt64, slot::kInt, slot::kPointer, slot::kInt,
               slot::kIntRef, slot::kPointer, slot::kIntRef});
inline constexpr EventSchema kBackendWriteDataEvent =
    MakeEvent(kBackendEventWriteData, "WriteData",
              {slot::kText, slot::kInt64, slot::kInt64, slot::kInt, slot::kPointer, slot::kInt,
               slot::kIntRef, slot::kPointer, slot::kIntRef});

// The answer of an honest read that reaches past the remote's end (fewer
// bytes than asked): the remote ends inside the asked range.
constexpr int kReadResultEndOfFile = 0x81;

// What one call does beyond serving the bytes honestly.
struct BackendStep {
  int latencyMs = 0;
  int result = 0;       // stored in ResultCode
  int shortCount = -1;  // when >= 0, at most this many bytes move and count as done
  int returnCode = 0;   // non-zero: returned, and no byte moves
  bool hold = false;    // wait until ReleaseHeld
};

struct BackendCall {
  int event = 0;
  std::string fileId;
  int64_t size = 0;
  int64_t position = 0;
  int count = 0;
  int flags = 0;
  int done = 0;  // the BytesRead / BytesWritten slot as returned
  int result = 0;
  int returned = 0;
  std::thread::id thread;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point ended;
};

class FakeBackend {
 public:
  FakeBackend();
  ~FakeBackend();  // releases held calls
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // The event function and its user pointer.
  static int EventFunction(void* user, int eventId, int paramCount, void** params, int* byteCounts);
  CorvennaEventFunction function() const { return EventFunction; }
  void* user() { return this; }

  // The remote of fileId, created empty on first use. HostBacked keeps it
  // in the host file at path (its bytes as they are there).
  void SetRemote(const std::string& fileId, const std::vector<uint8_t>& bytes);
  void HostBacked(const std::string& fileId, const std::string& path);
  std::vector<uint8_t> Remote(const std::string& fileId);

  // Steps are taken in order by the calls of the event (for one file, or
  // for any file when fileId is empty; a file's own steps come first); a
  // call with no step left takes the event's standing step (default none).
  void Queue(int event, const BackendStep& step, const std::string& fileId = "");
  void SetStanding(int event, const BackendStep& step);
  void ClearScript();

  // Waits until `count` calls are held; false after timeoutMs.
  bool WaitUntilHeld(int count, int timeoutMs);
  // Lets every held call go on.
  void ReleaseHeld();

  std::vector<BackendCall> Calls();
  std::vector<BackendCall> Calls(int event);
  void ClearCalls();
  // True when two logged calls ran at the same time.
  bool AnyCallsOverlapped();

 private:
  class RemoteBytes;

  int Serve(int eventId, void** params);
  int LogOther(int eventId);
  BackendStep TakeStep(int event, const std::string& fileId);
  void Hold();
  int Transfer(int event, const BackendCall& call, void* buffer, int count);
  RemoteBytes& RemoteOf(const std::string& fileId);

  std::mutex mutex_;
  std::condition_variable held_changed_;
  std::map<std::string, std::unique_ptr<RemoteBytes>> remotes_;
  std::map<std::pair<int, std::string>, std::deque<BackendStep>> queued_;
  std::map<int, BackendStep> standing_;
  int held_ = 0;
  uint64_t release_generation_ = 0;
  std::vector<BackendCall> calls_;
};

// The cache object's ReadData and WriteData hooks over an event function.
class BackendHooks {
 public:
  BackendHooks(CorvennaEventFunction function, void* user) : function_(function), user_(user) {}
  explicit BackendHooks(FakeBackend& backend) : BackendHooks(backend.function(), backend.user()) {}

  void Install(CacheObject& cache);

  static int ReadData(void* context, const char* fileId, void* fileContext, int64_t fileSize,
                      int64_t position, void* buffer, int count, int* done, int flags, int* result);
  static int WriteData(void* context, const char* fileId, void* fileContext, int64_t fileSize,
                       int64_t position, void* buffer, int count, int* done, int flags,
                       int* result);

 private:
  int Raise(const EventSchema& event, const char* fileId, void* fileContext, int64_t fileSize,
            int64_t position, void* buffer, int count, int* done, int flags, int* result);

  CorvennaEventFunction function_;
  void* user_;
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_SUPPORT_FAKE_BACKEND_H_
