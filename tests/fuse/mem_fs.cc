/*
 * Answers FUSE events from a map of paths to nodes and keeps each event in a list for tests to
 * read. OnEvent is the entry: it records the event, Answer picks a handler from kHandlers, and
 * what the handler returns (a byte count, 0 or a negative errno) goes into the event's result
 * slot, while OnEvent's own return value only tells whether the event function failed. One mutex
 * guards nodes, events and the handle counter. It is taken separately for recording and for
 * answering, so events of different threads may interleave between the two steps.
 */
#include "tests/fuse/mem_fs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "corvenna.h"
#include "fuse/fuse_events.h"

namespace corvenna::testing {
namespace {

// An int travels inside the pointer value itself, so the slot is never dereferenced; a null slot
// reads as 0.
int Int(void** p, int k) {
  return static_cast<int>(reinterpret_cast<intptr_t>(p[k]));
}
// Unlike an int, an int64 slot holds the address of the value, so it must not be null.
int64_t Int64(void** p, int k) {
  return *static_cast<int64_t*>(p[k]);
}
void SetInt(void** p, int k, int v) {
  p[k] = reinterpret_cast<void*>(static_cast<intptr_t>(v));
}
void SetInt64(void** p, int k, int64_t v) {
  *static_cast<int64_t*>(p[k]) = v;
}
std::string Text(void** p, int k) {
  return p[k] ? static_cast<const char*>(p[k]) : "";
}

// The last slot carries the result: an event with 4 slots is answered in slot 3.
int ResultSlot(const EventSchema& event) {
  return event.count - 1;
}

// Where Open and Create answer the open file's handle.
int AnsweredHandleSlot(const EventSchema& event) {
  for (int k = 0; k < event.count; ++k)
    if (event.slots[k].kind == SlotKind::kPointer && event.slots[k].copiedBack) return k;
  return -1;
}

}  // namespace

MemFs::MemFs() {
  MemNode root;
  root.mode = S_IFDIR | 0755;
  nodes_["/"] = root;
}

// Walks the slots by the event's schema, since the parameters carry no types. An id without a
// schema is still recorded, with no values. The lock is taken only for the final append, after the
// component has been asked for its error code.
void MemFs::Record(int id, void** params) {
  RecordedEvent event;
  event.id = id;
  event.thread = pthread_self();
  if (component) event.lastErrorCode = Corvenna_FUSE_GetLastErrorCode(component);
  const EventSchema* schema = FindEvent(kFuseEvents, id);
  bool handleSeen = false;
  for (int k = 0; schema && k < schema->count; ++k) {
    int64_t value = 0;
    switch (schema->slots[k].kind) {
      case SlotKind::kText:
        (k == 0 ? event.path : event.text2) = Text(params, k);
        break;
      case SlotKind::kPointer:
        if (!handleSeen) event.handle = params[k];
        handleSeen = true;
        break;
      case SlotKind::kInt:
        value = Int(params, k);
        break;
      case SlotKind::kInt64:
        value = Int64(params, k);
        break;
    }
    // Pushed for every slot, also for texts and pointers, so that an index into values equals the
    // slot number.
    event.values.push_back(value);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
}

// Recording comes first, so even events that fail or get no answer show up in the list.
int MemFs::OnEvent(void* user, int id, int paramCount, void** params, int*) {
  MemFs* fs = static_cast<MemFs*>(user);
  fs->Record(id, params);
  const EventSchema* event = FindEvent(kFuseEvents, id);
  if (!event || id == CORVENNA_FUSE_EVENT_ERROR || id == CORVENNA_FUSE_EVENT_INIT) return 0;
  if (id == CORVENNA_FUSE_EVENT_GET_ATTR) fs->RecordCaller();
  // Returns before the result slot is written, leaving it as the component passed it.
  if (Text(params, 0) == fs->failingPath) return 7;
  if (id == CORVENNA_FUSE_EVENT_GET_ATTR && Text(params, 0) == fs->actionPath) {
    // The exchange leaves null behind, so of two threads asking for this path at once only one
    // runs the action. No lock is held here, which lets the action call Has, Put or Events.
    if (auto action = fs->action.exchange(nullptr)) action(fs);
  }
  SetInt(params, ResultSlot(*event), fs->Answer(id, params));
  // Must follow Answer: the handler has only now put the handle into its slot.
  if (int slot = AnsweredHandleSlot(*event); slot >= 0) fs->RecordAnsweredHandle(params[slot]);
  return 0;
}

// Call with mutex_ held and drop the pointer before unlocking, as another thread's append may move
// the vector. Searching backwards finds the event this thread recorded last, even when other
// threads have appended theirs since.
RecordedEvent* MemFs::LastEventOfThisThread() {
  for (auto it = events_.rbegin(); it != events_.rend(); ++it)
    if (pthread_equal(it->thread, pthread_self())) return &*it;
  return nullptr;
}

// The caller's gid and uid as the component reports them.
void MemFs::RecordCaller() {
  void* slot[1] = {nullptr};
  Corvenna_FUSE_Do(component, CORVENNA_FUSE_DO_CALLER_GID, 1, slot, nullptr, nullptr);
  int gid = Int(slot, 0);
  Corvenna_FUSE_Do(component, CORVENNA_FUSE_DO_CALLER_UID, 1, slot, nullptr, nullptr);
  int uid = Int(slot, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  if (RecordedEvent* event = LastEventOfThisThread()) {
    event->callerGid = gid;
    event->callerUid = uid;
  }
}

void MemFs::RecordAnsweredHandle(void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (RecordedEvent* event = LastEventOfThisThread()) event->handle = handle;
}

// Flush, FSync, Release and StatFS keep their defaults: no entry.
const MemFs::HandlerEntry MemFs::kHandlers[] = {
    {CORVENNA_FUSE_EVENT_ACCESS, &MemFs::Succeed, true},
    {CORVENNA_FUSE_EVENT_CHMOD, &MemFs::Chmod, true},
    {CORVENNA_FUSE_EVENT_CHOWN, &MemFs::Chown, true},
    {CORVENNA_FUSE_EVENT_CREATE, &MemFs::Create, false},
    {CORVENNA_FUSE_EVENT_FALLOCATE, &MemFs::FAllocate, true},
    {CORVENNA_FUSE_EVENT_GET_ATTR, &MemFs::GetAttr, true},
    {CORVENNA_FUSE_EVENT_LOCK, &MemFs::Lock, false},
    {CORVENNA_FUSE_EVENT_MKDIR, &MemFs::MkDir, false},
    {CORVENNA_FUSE_EVENT_OPEN, &MemFs::Open, true},
    {CORVENNA_FUSE_EVENT_READ, &MemFs::Read, true},
    {CORVENNA_FUSE_EVENT_READ_DIR, &MemFs::ReadDir, false},
    {CORVENNA_FUSE_EVENT_RENAME, &MemFs::Rename, true},
    {CORVENNA_FUSE_EVENT_RMDIR, &MemFs::Remove, true},
    {CORVENNA_FUSE_EVENT_TRUNCATE, &MemFs::Truncate, true},
    {CORVENNA_FUSE_EVENT_UNLINK, &MemFs::Remove, true},
    {CORVENNA_FUSE_EVENT_UTIMENS, &MemFs::Utimens, true},
    {CORVENNA_FUSE_EVENT_WRITE, &MemFs::Write, true},
};

// Handlers run with mutex_ held, so they must not call the public accessors, which lock it again.
// The node pointer stays valid while other entries are inserted, as std::map does not move its
// elements. Events without an entry succeed with 0.
int MemFs::Answer(int id, void** p) {
  for (const HandlerEntry& entry : kHandlers) {
    if (entry.eventId != id) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    Request request{p, Text(p, 0), nullptr};
    auto it = nodes_.find(request.path);
    if (it != nodes_.end()) request.node = &it->second;
    if (entry.needsNode && !request.node) return -ENOENT;
    return (this->*entry.handler)(request);
  }
  return 0;
}

int MemFs::Succeed(Request&) {
  return 0;
}

int MemFs::GetAttr(Request& r) {
  const MemNode& node = *r.node;
  // The masked hash plus 2 gives a number from 2 to 0x1000001 that stays the same for a path,
  // clear of 0 and of 1, FUSE's root inode.
  SetInt64(r.p, 2, static_cast<int64_t>(std::hash<std::string>()(r.path) & 0xffffff) + 2);
  SetInt(r.p, 3, node.mode);
  SetInt(r.p, 4, node.uid);
  SetInt(r.p, 5, node.gid);
  SetInt(r.p, 6, 1);
  SetInt64(r.p, 7, static_cast<int64_t>(node.data.size()));
  SetInt64(r.p, 8, node.accessTicks);
  SetInt64(r.p, 9, node.modifyTicks);
  SetInt64(r.p, 10, node.modifyTicks);
  return 0;
}

// An existing node at the path is replaced by an empty one. Handles count up from 0x100 and are
// shared with Open, so each answer is a new, non-null value.
int MemFs::Create(Request& r) {
  MemNode node;
  node.mode = Int(r.p, 1);
  nodes_[r.path] = node;
  r.p[2] = reinterpret_cast<void*>(nextHandle_++);
  return 0;
}

int MemFs::Open(Request& r) {
  if (Int(r.p, 1) & O_TRUNC) r.node->data.clear();
  r.p[5] = reinterpret_cast<void*>(nextHandle_++);
  return 0;
}

int MemFs::MkDir(Request& r) {
  if (r.node) return -EEXIST;
  MemNode node;
  node.mode = Int(r.p, 1);
  nodes_[r.path] = node;
  return 0;
}

// A read at or past the end returns 0, which means end of file; one that crosses it is cut short.
// With 10 bytes of data, offset 8 and size 4096 give 2.
int MemFs::Read(Request& r) {
  const std::string& data = r.node->data;
  int64_t size = Int64(r.p, 3), offset = Int64(r.p, 4);
  if (offset >= static_cast<int64_t>(data.size())) return 0;
  int64_t n = std::min<int64_t>(size, data.size() - offset);
  memcpy(r.p[2], data.data() + offset, n);
  return static_cast<int>(n);
}

int MemFs::Write(Request& r) {
  std::string& data = r.node->data;
  int64_t offset = Int64(r.p, 3), size = Int64(r.p, 5);
  // Grows only, so a write in the middle keeps the tail. Writing 4 bytes at offset 12 of a 10-byte
  // file makes it 16 long, with bytes 10 and 11 zero.
  if (static_cast<int64_t>(data.size()) < offset + size) data.resize(offset + size);
  memcpy(data.data() + offset, r.p[4], size);
  return static_cast<int>(size);
}

int MemFs::Truncate(Request& r) {
  r.node->data.resize(Int64(r.p, 2));
  return 0;
}

int MemFs::FAllocate(Request& r) {
  int64_t end = Int64(r.p, 3) + Int64(r.p, 4);
  if (static_cast<int64_t>(r.node->data.size()) < end) r.node->data.resize(end);
  return 0;
}

int MemFs::Chmod(Request& r) {
  // The file type bits stay and only the permission bits change: 0100644 with 0600 becomes
  // 0100600.
  r.node->mode = (r.node->mode & S_IFMT) | (Int(r.p, 2) & 07777);
  return 0;
}

int MemFs::Chown(Request& r) {
  // As in chown(2), -1 leaves that id unchanged.
  if (Int(r.p, 2) != -1) r.node->uid = Int(r.p, 2);
  if (Int(r.p, 3) != -1) r.node->gid = Int(r.p, 3);
  return 0;
}

int MemFs::Utimens(Request& r) {
  // A 0 leaves the stored time as it is.
  if (Int64(r.p, 2)) r.node->accessTicks = Int64(r.p, 2);
  if (Int64(r.p, 3)) r.node->modifyTicks = Int64(r.p, 3);
  return 0;
}

int MemFs::Remove(Request& r) {
  nodes_.erase(r.path);
  return 0;
}

int MemFs::Rename(Request& r) {
  // Copied before the erase, which destroys the node r.node points to. An entry already at the new
  // path is overwritten.
  MemNode node = *r.node;
  nodes_.erase(r.path);
  nodes_[Text(r.p, 1)] = node;
  return 0;
}

int MemFs::Lock(Request& r) {
  // Setting or releasing a lock just succeeds; only the query F_GETLK has its slots filled in.
  if (Int(r.p, 5) != F_GETLK) return 0;
  if (!reportConflict) {
    SetInt(r.p, 2, F_UNLCK);
    return 0;
  }
  SetInt(r.p, 2, F_WRLCK);
  // Start 10 and length 5 cover bytes 10 to 14.
  SetInt64(r.p, 3, 10);
  SetInt64(r.p, 4, 5);
  SetInt(r.p, 7, conflictPid);
  return 0;
}

// FillDir raises no event, so the lock may be held across it.
int MemFs::ReadDir(Request& r) {
  // The trailing slash keeps "/ab" out of a listing of "/a". A further slash after the prefix
  // marks a deeper entry: for "/a", "/a/b" is listed as "b" and "/a/b/c" is skipped. The size
  // check drops the root itself.
  std::string prefix = r.path == "/" ? "/" : r.path + "/";
  std::vector<std::string> names = {".", ".."};
  for (const auto& [path, node] : nodes_)
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
        path.find('/', prefix.size()) == std::string::npos)
      names.push_back(path.substr(prefix.size()));
  for (const std::string& name : names) {
    int64_t ino = 0, zero = 0;
    // The int64 slots need addresses, so ino and zero are locals that outlive the call.
    void* fill[12] = {r.p[1],  const_cast<char*>(name.c_str()),
                      &ino,    nullptr,
                      nullptr, nullptr,
                      nullptr, &zero,
                      &zero,   &zero,
                      &zero,   nullptr};
    if (Corvenna_FUSE_Do(component, CORVENNA_FUSE_DO_FILL_DIR, 12, fill, nullptr, nullptr) != 0)
      return -EIO;
  }
  return 0;
}

// Returns copies, so a test can go through them while new events arrive.
std::vector<RecordedEvent> MemFs::Events(int eventId) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedEvent> found;
  for (const RecordedEvent& event : events_)
    if (event.id == eventId) found.push_back(event);
  return found;
}

std::vector<RecordedEvent> MemFs::AllEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

bool MemFs::Has(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return nodes_.count(path) != 0;
}

// An absent path gives a default node, with mode 0 and no data; use Has to tell it from a stored
// one.
MemNode MemFs::Node(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(path);
  return it == nodes_.end() ? MemNode() : it->second;
}

void MemFs::Put(const std::string& path, const MemNode& node) {
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_[path] = node;
}

}  // namespace corvenna::testing
