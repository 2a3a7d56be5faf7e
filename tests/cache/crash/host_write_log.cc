/*
 * Wrappers around libc calls feed one process-wide recorder, and the log's methods rebuild
 * directory images from it in memory. A wrapped call goes through Logged, which holds the
 * recorder's mutex while the real call runs and a Record function appends what it did, so the log
 * has the order in which the calls took effect. Descriptors and names are turned into paths
 * relative to the root, and changes outside it are dropped. Start has to run first: it sets the
 * root, the base image and an empty log. ImageAt then copies the base and applies a prefix of the
 * changes to it.
 */
#include "tests/cache/crash/host_write_log.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace corvenna {
namespace {

namespace fs = std::filesystem;

struct Recorder {
  // Guards every other field. Wrappers take it even while nothing is recorded, since `recording`
  // itself is read under it.
  std::mutex mutex;
  bool recording = false;
  std::string root;  // canonical, ending in '/'
  CacheImage base;
  // Kept after Stop and cleared only by Start, so images can still be built once recording has
  // ended.
  std::vector<HostChange> changes;
};

// Never destroyed: the wrappers may run in exit handlers.
Recorder& TheRecorder() {
  static Recorder* recorder = new Recorder;
  return *recorder;
}

// The path under the root, or "" for a path outside it.
std::string UnderRoot(const Recorder& recorder, const std::string& path) {
  // The root's final '/' keeps siblings out: with root "/tmp/x/", "/tmp/x/d/new" gives "d/new",
  // but "/tmp/xy/f" gives "". The root directory itself also gives "".
  if (path.size() <= recorder.root.size() || path.compare(0, recorder.root.size(), recorder.root))
    return "";
  return path.substr(recorder.root.size());
}

// Asks the kernel for the descriptor's current name, so a write through a descriptor whose file
// was renamed is logged under the new name. A pipe or socket yields a name such as "pipe:[7]",
// which UnderRoot then rejects.
std::string DescriptorPath(int fd) {
  if (fd == AT_FDCWD) {
    std::error_code error;
    return fs::current_path(error).string();
  }
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return "";
  // readlink adds no terminating zero, so the string is built from the returned length.
  std::string path(target, static_cast<size_t>(length));
  // Writes to an unlinked file reach no image.
  if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) return "";
  return path;
}

// Delete and rename paths are resolved after the call, when the old name no longer exists.
// weakly_canonical accepts that: it resolves the part that exists and appends the rest. An error
// gives "", which UnderRoot turns into a dropped change.
std::string CanonicalPath(const std::string& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? "" : canonical.lexically_normal().string();
}

std::string AtPath(int dirfd, const char* name) {
  if (name[0] == '/') return CanonicalPath(name);
  return CanonicalPath(DescriptorPath(dirfd) + "/" + name);
}

// The one place where changes are filtered by root: an empty path means outside it, or a name that
// could not be resolved.
void Record(Recorder& recorder, HostChange change) {
  if (change.path.empty()) return;
  recorder.changes.push_back(std::move(change));
}

// `done` is what the real call returned, not the count asked for: a short write of 3 out of 10
// bytes logs 3 bytes, and a failed or empty one logs nothing.
void RecordWrite(Recorder& recorder, int fd, int64_t offset, const void* bytes, ssize_t done) {
  if (!recorder.recording || done <= 0) return;
  HostChange change{HostChange::kWrite, UnderRoot(recorder, DescriptorPath(fd)), "", offset, {}};
  const auto* data = static_cast<const uint8_t*>(bytes);
  change.bytes.assign(data, data + done);
  Record(recorder, std::move(change));
}

// The new length travels in the change's `offset` field, where Apply reads it.
void RecordTruncate(Recorder& recorder, int result, int fd, int64_t length) {
  if (!recorder.recording || result != 0) return;
  Record(recorder,
         {HostChange::kTruncate, UnderRoot(recorder, DescriptorPath(fd)), "", length, {}});
}

// One open can log two changes: O_TRUNC adds a truncation to length 0 after the creation. A cut
// between them shows an existing file with its old bytes, or a new one empty.
void RecordOpen(Recorder& recorder, int fd, int flags) {
  if (!recorder.recording || fd < 0 || !(flags & (O_CREAT | O_TRUNC))) return;
  std::string path = UnderRoot(recorder, DescriptorPath(fd));
  Record(recorder, {HostChange::kCreate, path, "", 0, {}});
  if (flags & O_TRUNC) Record(recorder, {HostChange::kTruncate, path, "", 0, {}});
}

void RecordDelete(Recorder& recorder, int result, const std::string& path) {
  if (!recorder.recording || result != 0) return;
  Record(recorder, {HostChange::kDelete, UnderRoot(recorder, path), "", 0, {}});
}

// Runs one call while nothing else changes the log, keeping its errno.
template <typename Call, typename After>
auto Logged(Call call, After after) {
  // The mutex is not recursive, so neither `call` nor `after` may reach another wrapper or a log
  // method: the thread would deadlock. `after` reads /proc and resolves paths, which can overwrite
  // errno, hence the copy taken right after the call.
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> guard(recorder.mutex);
  auto result = call();
  int saved = errno;
  after(recorder, result);
  errno = saved;
  return result;
}

// True for the path itself and for anything below it as a directory: "d" covers "d" and "d/new"
// but not "dx", because the character after the prefix must be '/'.
bool Covers(const std::string& entry, const std::string& path) {
  return entry == path || (entry.size() > path.size() && entry.compare(0, path.size(), path) == 0 &&
                           entry[path.size()] == '/');
}

void Apply(CacheImage& image, const HostChange& change) {
  auto& files = image.files;
  switch (change.kind) {
    case HostChange::kCreate:
      // Opening an existing file with O_CREAT is logged as a creation too; try_emplace leaves the
      // bytes of such a file alone.
      files.try_emplace(change.path);
      break;
    case HostChange::kTruncate:
      files[change.path].resize(static_cast<size_t>(change.offset));
      break;
    case HostChange::kWrite: {
      std::vector<uint8_t>& bytes = files[change.path];
      // A write past the end grows the file first, and resize fills the gap with zeros as the OS
      // does: 3 bytes at offset 14 of a 10-byte file give 17 bytes, with 10 to 13 zero.
      size_t end = static_cast<size_t>(change.offset) + change.bytes.size();
      if (bytes.size() < end) bytes.resize(end);
      std::memcpy(bytes.data() + change.offset, change.bytes.data(), change.bytes.size());
      break;
    }
    case HostChange::kDelete:
      std::erase_if(files, [&](const auto& entry) { return Covers(entry.first, change.path); });
      break;
    case HostChange::kRename: {
      // The target's entries must go first, because merge does not replace a key that is already
      // there and the old target's bytes would survive.
      std::erase_if(files, [&](const auto& entry) { return Covers(entry.first, change.to); });
      std::map<std::string, std::vector<uint8_t>> moved;
      for (auto it = files.begin(); it != files.end();) {
        if (!Covers(it->first, change.path)) {
          ++it;
          continue;
        }
        // The new names are gathered in a separate map so that the loop cannot meet them again.
        // Renaming "d" to "e" turns "d/new" into "e" + "/new".
        moved[change.to + it->first.substr(change.path.size())] = std::move(it->second);
        it = files.erase(it);
      }
      files.merge(moved);
      break;
    }
  }
}

}  // namespace

HostWriteLog::~HostWriteLog() {
  Stop();
}

// The image is read and recording switched on under one lock, so no wrapped call can fall between
// the base and the first change.
void HostWriteLog::Start(const std::string& root) {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> guard(recorder.mutex);
  std::string canonical = CanonicalPath(root);
  recorder.root = canonical + "/";
  recorder.base = ReadCacheImage(canonical);
  recorder.changes.clear();
  recorder.recording = true;
}

void HostWriteLog::Stop() {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> guard(recorder.mutex);
  recorder.recording = false;
}

size_t HostWriteLog::ChangeCount() const {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> guard(recorder.mutex);
  return recorder.changes.size();
}

std::vector<HostChange> HostWriteLog::Changes() const {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> guard(recorder.mutex);
  return recorder.changes;
}

// A cut of 0 gives the base, and one beyond the end gives all the changes. Each call replays from
// the base, so its cost grows with the cut.
CacheImage HostWriteLog::ImageAt(size_t cut) const {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> guard(recorder.mutex);
  CacheImage image = recorder.base;
  for (size_t k = 0; k < cut && k < recorder.changes.size(); ++k) Apply(image, recorder.changes[k]);
  return image;
}

}  // namespace corvenna

using corvenna::Logged;
using corvenna::Recorder;

// The libc calls, as the binary's objects reach them (ld --wrap).
extern "C" {
ssize_t __real_pwrite(int fd, const void* buffer, size_t count, off_t offset);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_ftruncate(int fd, off_t length);
int __real_open(const char* path, int flags, ...);
int __real_openat(int dirfd, const char* path, int flags, ...);
int __real_unlink(const char* path);
int __real_unlinkat(int dirfd, const char* path, int flags);
int __real_rename(const char* from, const char* to);
ssize_t __real_pwrite64(int fd, const void* buffer, size_t count, off64_t offset);
int __real_ftruncate64(int fd, off64_t length);
int __real_open64(const char* path, int flags, ...);
int __real_openat64(int dirfd, const char* path, int flags, ...);

ssize_t __wrap_pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return Logged([&] { return __real_pwrite(fd, buffer, count, offset); },
                [&](Recorder& r, ssize_t done) { RecordWrite(r, fd, offset, buffer, done); });
}

ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
  off_t offset = 0;
  return Logged(
      [&] {
        // The write moves the file position, so it is read beforehand and under the same lock. On
        // a pipe lseek returns -1, and the write is not recorded.
        offset = lseek(fd, 0, SEEK_CUR);
        return __real_write(fd, buffer, count);
      },
      [&](Recorder& r, ssize_t done) {
        if (offset >= 0) RecordWrite(r, fd, offset, buffer, done);
      });
}

int __wrap_ftruncate(int fd, off_t length) {
  return Logged([&] { return __real_ftruncate(fd, length); },
                [&](Recorder& r, int result) { RecordTruncate(r, result, fd, length); });
}

int __wrap_ftruncate64(int fd, off64_t length) {
  return Logged([&] { return __real_ftruncate64(fd, length); },
                [&](Recorder& r, int result) { RecordTruncate(r, result, fd, length); });
}

ssize_t __wrap_pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  return Logged([&] { return __real_pwrite64(fd, buffer, count, offset); },
                [&](Recorder& r, ssize_t done) { RecordWrite(r, fd, offset, buffer, done); });
}

// The mode argument is there only with these flags.
#define CORVENNA_OPEN_MODE(flags, mode)  \
  int mode = 0;                          \
  if ((flags) & (O_CREAT | O_TMPFILE)) { \
    va_list arguments;                   \
    va_start(arguments, flags);          \
    mode = va_arg(arguments, int);       \
    va_end(arguments);                   \
  }

int __wrap_open(const char* path, int flags, ...) {
  CORVENNA_OPEN_MODE(flags, mode)
  return Logged([&] { return __real_open(path, flags, mode); },
                [&](Recorder& r, int fd) { RecordOpen(r, fd, flags); });
}

int __wrap_open64(const char* path, int flags, ...) {
  CORVENNA_OPEN_MODE(flags, mode)
  return Logged([&] { return __real_open64(path, flags, mode); },
                [&](Recorder& r, int fd) { RecordOpen(r, fd, flags); });
}

int __wrap_openat(int dirfd, const char* path, int flags, ...) {
  CORVENNA_OPEN_MODE(flags, mode)
  return Logged([&] { return __real_openat(dirfd, path, flags, mode); },
                [&](Recorder& r, int fd) { RecordOpen(r, fd, flags); });
}

int __wrap_openat64(int dirfd, const char* path, int flags, ...) {
  CORVENNA_OPEN_MODE(flags, mode)
  return Logged([&] { return __real_openat64(dirfd, path, flags, mode); },
                [&](Recorder& r, int fd) { RecordOpen(r, fd, flags); });
}

int __wrap_unlink(const char* path) {
  return Logged(
      [&] { return __real_unlink(path); },
      [&](Recorder& r, int result) { RecordDelete(r, result, corvenna::CanonicalPath(path)); });
}

// Removing a directory with AT_REMOVEDIR is logged as the same kind of delete as removing a file.
int __wrap_unlinkat(int dirfd, const char* path, int flags) {
  return Logged(
      [&] { return __real_unlinkat(dirfd, path, flags); },
      [&](Recorder& r, int result) { RecordDelete(r, result, corvenna::AtPath(dirfd, path)); });
}

int __wrap_rename(const char* from, const char* to) {
  return Logged([&] { return __real_rename(from, to); },
                [&](Recorder& r, int result) {
                  if (!r.recording || result != 0) return;
                  corvenna::Record(r, {corvenna::HostChange::kRename,
                                       UnderRoot(r, corvenna::CanonicalPath(from)),
                                       UnderRoot(r, corvenna::CanonicalPath(to)),
                                       0,
                                       {}});
                });
}
}
