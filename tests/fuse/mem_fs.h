// MemFs: an in-memory file system served through the FUSE component's event
// function, recording every event it answers so that tests can compare what
// programs did on the mount with what the handler saw.
//
// Thread-safe: events arrive concurrently from libfuse's threads.
#ifndef CORVENNA_TESTS_FUSE_MEM_FS_H_
#define CORVENNA_TESTS_FUSE_MEM_FS_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace corvenna::testing {

struct MemNode {
  int mode = 0;
  int uid = 0;
  int gid = 0;
  std::string data;
  int64_t accessTicks = 0;
  int64_t modifyTicks = 0;
};

// One event as it arrived, read by the event's schema.
struct RecordedEvent {
  int id = 0;
  std::string path;   // slot 0 when it is a text
  std::string text2;  // the next text slot (Rename's new path, Error's text)
  pthread_t thread = 0;
  void* handle = nullptr;       // the first pointer slot; for Open and Create the handle answered
  std::vector<int64_t> values;  // by slot: each int and int64 as it came in, 0 for the others
  int callerGid = -1;           // for GetAttr: CALLER_GID and CALLER_UID during the event
  int callerUid = -1;
  int lastErrorCode = 0;  // the thread's last error code as the event began
};

class MemFs {
 public:
  MemFs();

  // Pass as the event function with this MemFs as the user pointer.
  static int OnEvent(void* user, int eventId, int paramCount, void** params, int* byteCounts);

  // The component, set by the test after Create; needed for FillDir.
  void* component = nullptr;
  // Paths for which the event function fails (returns 7) without a result.
  std::string failingPath = "/handler-fails";
  // Answer of F_GETLK: a write lock on bytes 10-14 held by conflictPid, or
  // F_UNLCK.
  std::atomic<bool> reportConflict{false};
  std::atomic<int> conflictPid{0};
  // Called once when GetAttr sees this path (on a libfuse thread).
  std::string actionPath;
  std::atomic<void (*)(MemFs*)> action{nullptr};  // set before actionPath is used

  std::vector<RecordedEvent> Events(int eventId);
  std::vector<RecordedEvent> AllEvents();
  bool Has(const std::string& path);
  MemNode Node(const std::string& path);
  void Put(const std::string& path, const MemNode& node);

 private:
  // One event's request as its handler sees it, under the file system's lock.
  struct Request {
    void** p;
    std::string path;
    MemNode* node;  // the node at path; null when there is none
  };
  using Handler = int (MemFs::*)(Request& request);
  struct HandlerEntry {
    int eventId;
    Handler handler;
    bool needsNode;  // -ENOENT without calling the handler when path is absent
  };
  static const HandlerEntry kHandlers[];

  int Answer(int id, void** params);
  int GetAttr(Request& request);
  int Succeed(Request& request);
  int Create(Request& request);
  int Open(Request& request);
  int MkDir(Request& request);
  int Read(Request& request);
  int Write(Request& request);
  int Truncate(Request& request);
  int FAllocate(Request& request);
  int Chmod(Request& request);
  int Chown(Request& request);
  int Utimens(Request& request);
  int Remove(Request& request);
  int Rename(Request& request);
  int Lock(Request& request);
  int ReadDir(Request& request);
  void Record(int id, void** params);
  void RecordCaller();
  void RecordAnsweredHandle(void* handle);
  RecordedEvent* LastEventOfThisThread();

  std::mutex mutex_;
  std::map<std::string, MemNode> nodes_;
  std::vector<RecordedEvent> events_;
  int64_t nextHandle_ = 0x100;
};

}  // namespace corvenna::testing

#endif  // CORVENNA_TESTS_FUSE_MEM_FS_H_
