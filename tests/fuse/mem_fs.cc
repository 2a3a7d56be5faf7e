#include "tests/fuse/mem_fs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "corvenna.h"

namespace corvenna::testing {
namespace {

int Int(void** p, int k) {
  return static_cast<int>(reinterpret_cast<intptr_t>(p[k]));
}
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

// Slot layout per event: which slots are texts, handles, ints and int64s.
// 't' text, 'h' handle/buffer, 'i' int, 'l' int64, '-' nothing recorded.
const char* Layout(int id) {
  switch (id) {
    case CORVENNA_FUSE_EVENT_ACCESS:
      return "tii";
    case CORVENNA_FUSE_EVENT_CHMOD:
      return "thii";
    case CORVENNA_FUSE_EVENT_CHOWN:
      return "thiii";
    case CORVENNA_FUSE_EVENT_CREATE:
      return "tihi";
    case CORVENNA_FUSE_EVENT_ERROR:
      return "it";  // text2: the message
    case CORVENNA_FUSE_EVENT_FALLOCATE:
      return "thilli";
    case CORVENNA_FUSE_EVENT_FLUSH:
      return "thi";
    case CORVENNA_FUSE_EVENT_FSYNC:
      return "thii";
    case CORVENNA_FUSE_EVENT_GET_ATTR:
      return "th--ii------";  // the caller's ids
    case CORVENNA_FUSE_EVENT_INIT:
      return "i";
    case CORVENNA_FUSE_EVENT_LOCK:
      return "thillilii";
    case CORVENNA_FUSE_EVENT_MKDIR:
      return "tii";
    case CORVENNA_FUSE_EVENT_OPEN:
      return "tiiiihi";
    case CORVENNA_FUSE_EVENT_READ:
      return "th-lli";
    case CORVENNA_FUSE_EVENT_READ_DIR:
      return "t-i";
    case CORVENNA_FUSE_EVENT_RELEASE:
      return "thii";
    case CORVENNA_FUSE_EVENT_RENAME:
      return "tti";
    case CORVENNA_FUSE_EVENT_RMDIR:
      return "ti";
    case CORVENNA_FUSE_EVENT_STATFS:
      return "t--------";
    case CORVENNA_FUSE_EVENT_TRUNCATE:
      return "thli";
    case CORVENNA_FUSE_EVENT_UNLINK:
      return "ti";
    case CORVENNA_FUSE_EVENT_UTIMENS:
      return "thlli";
    case CORVENNA_FUSE_EVENT_WRITE:
      return "thil-li";
  }
  return "";
}

}  // namespace

MemFs::MemFs() {
  MemNode root;
  root.mode = S_IFDIR | 0755;
  nodes_["/"] = root;
}

void MemFs::Record(int id, void** params, int paramCount) {
  RecordedEvent event;
  event.id = id;
  event.thread = pthread_self();
  if (component) event.lastErrorCode = Corvenna_FUSE_GetLastErrorCode(component);
  const char* layout = Layout(id);
  for (int k = 0; layout[k] && k < paramCount; ++k) {
    switch (layout[k]) {
      case 't':
        (k == 0 ? event.path : event.text2) = Text(params, k);
        break;
      case 'h':
        if (!event.handle) event.handle = params[k];
        break;
      case 'i':
        event.values.push_back(Int(params, k));
        break;
      case 'l':
        event.values.push_back(Int64(params, k));
        break;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
}

int MemFs::OnEvent(void* user, int id, int paramCount, void** params, int*) {
  MemFs* fs = static_cast<MemFs*>(user);
  fs->Record(id, params, paramCount);
  if (id == CORVENNA_FUSE_EVENT_ERROR || id == CORVENNA_FUSE_EVENT_INIT) return 0;
  if (id == CORVENNA_FUSE_EVENT_GET_ATTR) fs->RecordCaller();
  if (Text(params, 0) == fs->failingPath) return 7;
  if (id == CORVENNA_FUSE_EVENT_GET_ATTR && Text(params, 0) == fs->actionPath) {
    if (auto action = fs->action.exchange(nullptr)) action(fs);
  }
  int result = fs->Answer(id, params);
  SetInt(params, paramCount - 1, result);
  if (id == CORVENNA_FUSE_EVENT_OPEN || id == CORVENNA_FUSE_EVENT_CREATE)
    fs->RecordAnsweredHandle(params[id == CORVENNA_FUSE_EVENT_OPEN ? 5 : 2]);
  return 0;
}

// Appends the caller's gid and uid as the component reports them.
void MemFs::RecordCaller() {
  void* slot[1] = {nullptr};
  Corvenna_FUSE_Do(component, CORVENNA_FUSE_DO_CALLER_GID, 1, slot, nullptr, nullptr);
  int gid = Int(slot, 0);
  Corvenna_FUSE_Do(component, CORVENNA_FUSE_DO_CALLER_UID, 1, slot, nullptr, nullptr);
  int uid = Int(slot, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = events_.rbegin(); it != events_.rend(); ++it)
    if (it->thread == pthread_self()) {
      it->values.push_back(gid);
      it->values.push_back(uid);
      return;
    }
}

void MemFs::RecordAnsweredHandle(void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = events_.rbegin(); it != events_.rend(); ++it)
    if (it->thread == pthread_self()) {
      it->handle = handle;
      return;
    }
}

int MemFs::ReadDir(void** params) {
  std::string dir = Text(params, 0);
  std::string prefix = dir == "/" ? "/" : dir + "/";
  std::vector<std::string> names = {".", ".."};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [path, node] : nodes_)
      if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
          path.find('/', prefix.size()) == std::string::npos)
        names.push_back(path.substr(prefix.size()));
  }
  for (const std::string& name : names) {
    int64_t ino = 0, zero = 0;
    void* fill[12] = {params[1], const_cast<char*>(name.c_str()),
                      &ino,      nullptr,
                      nullptr,   nullptr,
                      nullptr,   &zero,
                      &zero,     &zero,
                      &zero,     nullptr};
    if (Corvenna_FUSE_Do(component, CORVENNA_FUSE_DO_FILL_DIR, 12, fill, nullptr, nullptr) != 0)
      return -EIO;
  }
  return 0;
}

int MemFs::Answer(int id, void** p) {
  std::string path = Text(p, 0);
  if (id == CORVENNA_FUSE_EVENT_READ_DIR) return ReadDir(p);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(path);
  bool exists = it != nodes_.end();
  switch (id) {
    case CORVENNA_FUSE_EVENT_GET_ATTR: {
      if (!exists) return -ENOENT;
      const MemNode& node = it->second;
      SetInt64(p, 2, static_cast<int64_t>(std::hash<std::string>()(path) & 0xffffff) + 2);
      SetInt(p, 3, node.mode);
      SetInt(p, 4, node.uid);
      SetInt(p, 5, node.gid);
      SetInt(p, 6, 1);
      SetInt64(p, 7, static_cast<int64_t>(node.data.size()));
      SetInt64(p, 8, node.accessTicks);
      SetInt64(p, 9, node.modifyTicks);
      SetInt64(p, 10, node.modifyTicks);
      return 0;
    }
    case CORVENNA_FUSE_EVENT_ACCESS:
      return exists ? 0 : -ENOENT;
    case CORVENNA_FUSE_EVENT_CREATE: {
      MemNode node;
      node.mode = Int(p, 1);
      nodes_[path] = node;
      p[2] = reinterpret_cast<void*>(nextHandle_++);
      return 0;
    }
    case CORVENNA_FUSE_EVENT_OPEN:
      if (!exists) return -ENOENT;
      if (Int(p, 1) & O_TRUNC) it->second.data.clear();
      p[5] = reinterpret_cast<void*>(nextHandle_++);
      return 0;
    case CORVENNA_FUSE_EVENT_MKDIR: {
      if (exists) return -EEXIST;
      MemNode node;
      node.mode = Int(p, 1);
      nodes_[path] = node;
      return 0;
    }
    case CORVENNA_FUSE_EVENT_READ: {
      if (!exists) return -ENOENT;
      const std::string& data = it->second.data;
      int64_t size = Int64(p, 3), offset = Int64(p, 4);
      if (offset >= static_cast<int64_t>(data.size())) return 0;
      int64_t n = std::min<int64_t>(size, data.size() - offset);
      memcpy(p[2], data.data() + offset, n);
      return static_cast<int>(n);
    }
    case CORVENNA_FUSE_EVENT_WRITE: {
      if (!exists) return -ENOENT;
      std::string& data = it->second.data;
      int64_t offset = Int64(p, 3), size = Int64(p, 5);
      if (static_cast<int64_t>(data.size()) < offset + size) data.resize(offset + size);
      memcpy(data.data() + offset, p[4], size);
      return static_cast<int>(size);
    }
    case CORVENNA_FUSE_EVENT_TRUNCATE:
      if (!exists) return -ENOENT;
      it->second.data.resize(Int64(p, 2));
      return 0;
    case CORVENNA_FUSE_EVENT_FALLOCATE:
      if (!exists) return -ENOENT;
      if (static_cast<int64_t>(it->second.data.size()) < Int64(p, 3) + Int64(p, 4))
        it->second.data.resize(Int64(p, 3) + Int64(p, 4));
      return 0;
    case CORVENNA_FUSE_EVENT_CHMOD:
      if (!exists) return -ENOENT;
      it->second.mode = (it->second.mode & S_IFMT) | (Int(p, 2) & 07777);
      return 0;
    case CORVENNA_FUSE_EVENT_CHOWN:
      if (!exists) return -ENOENT;
      if (Int(p, 2) != -1) it->second.uid = Int(p, 2);
      if (Int(p, 3) != -1) it->second.gid = Int(p, 3);
      return 0;
    case CORVENNA_FUSE_EVENT_UTIMENS:
      if (!exists) return -ENOENT;
      if (Int64(p, 2)) it->second.accessTicks = Int64(p, 2);
      if (Int64(p, 3)) it->second.modifyTicks = Int64(p, 3);
      return 0;
    case CORVENNA_FUSE_EVENT_UNLINK:
    case CORVENNA_FUSE_EVENT_RMDIR:
      if (!exists) return -ENOENT;
      nodes_.erase(it);
      return 0;
    case CORVENNA_FUSE_EVENT_RENAME: {
      if (!exists) return -ENOENT;
      MemNode node = it->second;
      nodes_.erase(it);
      nodes_[Text(p, 1)] = node;
      return 0;
    }
    case CORVENNA_FUSE_EVENT_LOCK:
      if (Int(p, 5) == F_GETLK) {
        if (reportConflict) {
          SetInt(p, 2, F_WRLCK);
          SetInt64(p, 3, 10);
          SetInt64(p, 4, 5);
          SetInt(p, 7, conflictPid);
        } else {
          SetInt(p, 2, F_UNLCK);
        }
      }
      return 0;
    default:
      return 0;  // Flush, FSync, Release, StatFS defaults
  }
}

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
