/*
 * Implements a stream over one host file with POSIX calls. The constructor checks and joins the
 * path parts, opens or creates the file and records the outcome as the last error. Read, Write and
 * Seek then share one buffer: the descriptor helpers move the bytes and keep os_position_ in step
 * with the kernel's file offset, while the buffer counters give the distance from there to the
 * caller's position. Turning from reading to writing first puts the descriptor back, and turning
 * from writing to reading first writes the pending bytes out.
 */
#include "cache/engine/block_data_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "foundation/base/result_codes.h"
#include "foundation/text/lite_string.h"
#include "foundation/text/text_helpers.h"

namespace corvenna {
namespace {

// One system call moves at most this much; the loops around it do the rest.
constexpr size_t kMaxTransfer = size_t{1} << 30;

bool IsPlainComponent(std::string_view component) {
  return !component.empty() && component != "." && component != ".." &&
         component.find('/') == std::string_view::npos;
}

// No ".." anywhere, and at least one real component, so the path can neither
// climb out of the location nor stand for the location itself.
bool IsSafeDirectoryPath(const char* path) {
  // The path is split at each slash. In "/a/./b" the empty component and "." are passed over and
  // "a" makes the path a named one, so the result is true; "/" and "/." name nothing and give
  // false.
  if (path == nullptr) return false;
  bool named = false;
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    if (component == "..") return false;
    named = named || IsPlainComponent(component);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return named;
}

bool AreSafePathParts(const char* location, const char* directory_path) {
  return !IsNullOrEmpty(location) && IsSafeDirectoryPath(directory_path);
}

// head + "/" + tail; null when memory runs out.
OwnedText JoinPath(const char* head, const char* tail) {
  size_t head_length = std::strlen(head);
  size_t tail_length = std::strlen(tail);
  OwnedText joined(static_cast<char*>(std::malloc(head_length + tail_length + 2)));
  if (!joined) return joined;
  std::memcpy(joined.get(), head, head_length);
  joined.get()[head_length] = '/';
  std::memcpy(joined.get() + head_length + 1, tail, tail_length + 1);
  return joined;
}

bool IsBlockDataEntry(DIR* directory, const dirent* entry) {
  int64_t ignored = 0;
  if (!ParseHex64(entry->d_name, ignored)) return false;
  // Some file systems leave d_type as DT_UNKNOWN, so the type then comes from fstatat.
  // AT_SYMLINK_NOFOLLOW makes it look at the link itself, so a symbolic link is not taken for a
  // regular file.
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_REG;
  struct stat status {};
  return fstatat(dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(status.st_mode);
}

// Tells whether the open made the file, so that its entry can be synced.
int OpenOrCreate(const char* path, int flags, bool* created) {
  // O_CREAT alone would not tell whether the file was already there, so creation is a second step
  // with O_EXCL. If another process makes the file between the two calls, the second gives EEXIST
  // and the next round opens it. A dangling symbolic link gives ENOENT and then EEXIST each time,
  // so the rounds are bounded and end in EAGAIN.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = open(path, flags | O_CLOEXEC);
    if (fd >= 0 || errno == EINTR) {
      if (fd >= 0) return fd;
      continue;
    }
    if (errno != ENOENT) return -1;
    fd = open(path, flags | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST && errno != EINTR) return -1;
  }
  errno = EAGAIN;
  return -1;
}

int SyncDirectory(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is taken before close, which could overwrite it.
  int result = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return result;
}

// Read and Write report their count through an int, so a larger span is cut to INT_MAX bytes and
// the caller sees a short count.
size_t ClampCount(size_t size) {
  return std::min<size_t>(size, INT_MAX);
}

}  // namespace

BlockDataFile::BlockDataFile(const char* location, const char* directory_path, const char* name,
                             bool read, bool write) {
  last_error_ = Open(location, directory_path, name, read, write);
}

BlockDataFile::~BlockDataFile() {
  // Close keeps the descriptor when the pending bytes cannot be written. No later call can retry
  // here, so the descriptor is then released and those bytes are dropped.
  Close();
  if (fd_ >= 0) ReleaseDescriptor();
}

int BlockDataFile::Open(const char* location, const char* directory_path, const char* name,
                        bool read, bool write) {
  if (!AreSafePathParts(location, directory_path) || name == nullptr || !IsPlainComponent(name)) {
    return kCacheInternalInvalidParameter;
  }
  OwnedText directory = JoinPath(location, directory_path);
  if (!directory) return kOutOfMemory;
  // An existing directory is fine; any other failure shows in the open.
  bool new_directory = mkdir(directory.get(), 0700) == 0;
  OwnedText path = JoinPath(directory.get(), name);
  if (!path) return kOutOfMemory;
  int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  bool created = false;
  int fd = OpenOrCreate(path.get(), flags, &created);
  if (fd < 0) return errno;
  fd_ = fd;
  if (created) new_file_parent_ = std::move(directory);
  if (new_directory) new_directory_parent_ = CopyText(location);
  can_read_ = read;
  can_write_ = write;
  return 0;
}

int64_t BlockDataFile::GetPosition() {
  last_error_ = 0;
  return LogicalPosition();
}

int BlockDataFile::SetLastError(int code, const char* /*text*/) {
  return Finish(code);
}

bool BlockDataFile::Supports(Capability capability) {
  if (fd_ < 0) return false;
  switch (capability) {
    case Capability::kRead:
      return can_read_;
    case Capability::kWrite:
      return can_write_;
    case Capability::kSeek:
      return true;
  }
  return false;
}

int64_t BlockDataFile::GetLength() {
  if (fd_ < 0) {
    Finish(kCacheInternalFileNotOpen);
    return -1;
  }
  struct stat status {};
  if (fstat(fd_, &status) != 0) {
    Finish(errno);
    return -1;
  }
  last_error_ = 0;
  // The descriptor may stand past the end; only pending bytes move the end.
  if (pending_write_ == 0) return status.st_size;
  // With the descriptor at 4096 and 50 bytes pending, a 4000-byte file reports 4146. A 10000-byte
  // file still reports 10000, because the pending bytes only overwrite its middle.
  return std::max<int64_t>(status.st_size, os_position_ + pending_write_);
}

int BlockDataFile::SetLength(int64_t length) {
  if (int refused = CheckAccess(can_write_)) return Finish(refused);
  // Pending bytes must go out before the cut, or a later flush could write them past the new end
  // and lengthen the file again. Read-ahead is dropped because it may hold bytes that the cut
  // removes.
  if (int result = SyncBuffer()) return Finish(result);
  if (int result = DropReadAhead()) return Finish(result);
  int result;
  do {
    result = ftruncate(fd_, length) == 0 ? 0 : errno;
  } while (result == EINTR);
  if (result == 0) unsynced_ = true;
  return Finish(result);
}

int BlockDataFile::Read(std::span<std::byte> buffer, int* done) {
  int ignored = 0;
  if (done == nullptr) done = &ignored;
  *done = 0;
  last_error_ = 0;
  if (int refused = CheckAccess(can_read_)) return Finish(refused);
  std::span<std::byte> wanted = buffer.first(ClampCount(buffer.size()));
  if (wanted.empty()) return 0;
  bool at_end = false;
  // Equal counters mean that no read-ahead is left, which is also the state while bytes are
  // pending. Those go out first, so that the read starts at the logical position and the buffer is
  // free for a refill.
  if (buffer_pos_ == buffer_fill_) {
    if (int result = SyncBuffer()) return Finish(result);
    if (wanted.size() >= kBufferSize) {
      ClearBuffer();
      return Finish(ReadFromDescriptor(wanted, done));
    }
    if (int result = Refill(&at_end)) return Finish(result);
  }
  size_t copied = TakeReadAhead(wanted);
  *done = static_cast<int>(copied);
  // Only read-ahead left from an earlier call can fall short here, as a full refill exceeds the
  // request. With 100 bytes left and 5000 wanted, the buffer gives 100 and the descriptor is asked
  // for the other 4900.
  if (copied == wanted.size() || at_end) return 0;
  int direct = 0;
  int result = ReadFromDescriptor(wanted.subspan(copied), &direct);
  *done += direct;
  if (result == 0) ClearBuffer();
  return Finish(result);
}

int BlockDataFile::Write(std::span<const std::byte> buffer, int* done) {
  int ignored = 0;
  if (done == nullptr) done = &ignored;
  *done = 0;
  last_error_ = 0;
  if (int refused = CheckAccess(can_write_)) return Finish(refused);
  std::span<const std::byte> rest = buffer.first(ClampCount(buffer.size()));
  if (rest.empty()) return 0;
  // With 100 bytes pending, a write of 5000 adds 3996 to the buffer, sends out the full 4096 and
  // then buffers the last 1004. With none pending, unread read-ahead goes first, because the
  // descriptor stands past the place where the new bytes belong.
  if (pending_write_ == 0) {
    if (int result = DropReadAhead()) return Finish(result);
  } else {
    size_t taken = AppendPending(rest);
    *done = static_cast<int>(taken);
    rest = rest.subspan(taken);
    if (rest.empty()) return 0;
    // On failure *done already counts the bytes taken into the buffer. They stay pending, so the
    // caller must not send them again.
    if (int result = SyncBuffer()) return Finish(result);
  }
  if (rest.size() >= kBufferSize) {
    int direct = 0;
    int result = WriteToDescriptor(rest, &direct);
    *done += direct;
    return Finish(result);
  }
  if (int result = EnsureBuffer()) return Finish(result);
  *done += static_cast<int>(AppendPending(rest));
  return 0;
}

int BlockDataFile::Seek(int64_t offset, Origin origin, int64_t* new_position) {
  int64_t ignored = 0;
  if (new_position == nullptr) new_position = &ignored;
  *new_position = 0;
  if (fd_ < 0) return Finish(kCacheInternalFileNotOpen);
  const bool from_end = origin == Origin::kEnd;
  int64_t target = offset;
  // From the current position means from the logical one: the descriptor
  // stands past any unread read-ahead.
  if (origin == Origin::kCurrent && __builtin_add_overflow(LogicalPosition(), offset, &target)) {
    return Finish(EINVAL);
  }
  if (!from_end && target == LogicalPosition()) {
    *new_position = target;
    return Finish(0);
  }
  if (int result = SyncBuffer()) return Finish(result);
  if (!from_end && InReadAhead(target)) {
    // With the descriptor at 8192 and 4096 bytes held, the buffer covers 4096 to 8191, and a seek
    // to 5000 just sets buffer_pos_ to 904. Going back over bytes already consumed works the same
    // way.
    buffer_pos_ = static_cast<uint32_t>(target - (os_position_ - buffer_fill_));
    *new_position = target;
    return Finish(0);
  }
  int64_t reached = 0;
  if (int result = SeekRaw(target, from_end ? SEEK_END : SEEK_SET, &reached)) {
    return Finish(result);
  }
  // Cleared only after lseek succeeded; on failure the counters still describe the old position.
  ClearBuffer();
  *new_position = reached;
  return Finish(0);
}

int BlockDataFile::Flush() {
  if (fd_ < 0) return Finish(kCacheInternalFileNotOpen);
  return Finish(SyncBuffer());
}

int BlockDataFile::Close() {
  if (fd_ < 0) return 0;
  if (int result = SyncBuffer()) return Finish(result);
  // The new directory entries are synced only when the data sync succeeded. The descriptor is
  // released either way, and an error from closing it is reported only if nothing failed before.
  int result = unsynced_ ? SyncData() : 0;
  if (result == 0) result = SyncNewEntries();
  int closed = ReleaseDescriptor();
  return Finish(result != 0 ? result : closed);
}

int BlockDataFile::Delete(const char* location, const char* directory_path, const char* name) {
  if (!AreSafePathParts(location, directory_path) || name == nullptr || !IsPlainComponent(name)) {
    return kCacheInternalInvalidParameter;
  }
  OwnedText directory = JoinPath(location, directory_path);
  if (!directory) return kOutOfMemory;
  OwnedText path = JoinPath(directory.get(), name);
  if (!path) return kOutOfMemory;
  if (unlink(path.get()) != 0) return errno;
  // Fails while other blocks of the file remain, as it should.
  rmdir(directory.get());
  return 0;
}

int BlockDataFile::RemoveDirectory(const char* location, const char* directory_path) {
  if (!AreSafePathParts(location, directory_path)) return kCacheInternalInvalidParameter;
  OwnedText path = JoinPath(location, directory_path);
  if (!path) return kOutOfMemory;
  DIR* directory = opendir(path.get());
  if (directory == nullptr) return errno;
  int last_error = 0;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = readdir(directory);
    if (entry == nullptr) {
      if (errno != 0) last_error = errno;
      break;
    }
    if (!IsBlockDataEntry(directory, entry)) continue;
    if (unlinkat(dirfd(directory), entry->d_name, 0) != 0) last_error = errno;
  }
  if (closedir(directory) != 0) last_error = errno;
  // Other files than block data keep the directory.
  rmdir(path.get());
  return last_error;
}

int BlockDataFile::CheckAccess(bool allowed) const {
  if (fd_ < 0) return kCacheInternalFileNotOpen;
  return allowed ? 0 : kCacheInternalStreamAccessDenied;
}

int64_t BlockDataFile::LogicalPosition() const {
  // After a 4096-byte refill from offset 0 with 100 bytes consumed, this is 4096 + 100 - 4096 =
  // 100. The sum starts with the signed 64-bit term, so subtracting the unsigned buffer_fill_ does
  // not wrap.
  return os_position_ + buffer_pos_ - buffer_fill_ + pending_write_;
}

bool BlockDataFile::InReadAhead(int64_t position) const {
  return buffer_fill_ > 0 && position >= os_position_ - buffer_fill_ && position < os_position_;
}

void BlockDataFile::ClearBuffer() {
  buffer_pos_ = 0;
  buffer_fill_ = 0;
}

int BlockDataFile::EnsureBuffer() {
  if (!buffer_) buffer_.reset(static_cast<std::byte*>(std::malloc(kBufferSize)));
  return buffer_ ? 0 : kOutOfMemory;
}

// One buffer's worth from the descriptor; a short fill is the end of file.
int BlockDataFile::Refill(bool* at_end) {
  if (int result = EnsureBuffer()) return result;
  ClearBuffer();
  int filled = 0;
  int result = ReadFromDescriptor(std::span<std::byte>(buffer_.get(), kBufferSize), &filled);
  // Set after an error too: os_position_ has moved past the bytes that did arrive, so they must
  // count as read-ahead or the logical position would skip them. The next Read hands them out.
  buffer_fill_ = static_cast<uint32_t>(filled);
  *at_end = filled < static_cast<int>(kBufferSize);
  return result;
}

// Reads until the span is full or the file ends; the position follows the
// bytes read, also when an error stops the loop.
int BlockDataFile::ReadFromDescriptor(std::span<std::byte> buffer, int* done) {
  size_t total = 0;
  int result = 0;
  while (total < buffer.size()) {
    ssize_t n = read(fd_, buffer.data() + total, std::min(buffer.size() - total, kMaxTransfer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = errno;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  os_position_ += static_cast<int64_t>(total);
  *done = static_cast<int>(total);
  return result;
}

int BlockDataFile::WriteToDescriptor(std::span<const std::byte> buffer, int* done) {
  size_t total = 0;
  int result = 0;
  while (total < buffer.size()) {
    ssize_t n = write(fd_, buffer.data() + total, std::min(buffer.size() - total, kMaxTransfer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes 0 bytes becomes EIO, so that the loop cannot spin without progress.
      result = n < 0 ? errno : EIO;
      break;
    }
    total += static_cast<size_t>(n);
  }
  if (total > 0) unsynced_ = true;
  os_position_ += static_cast<int64_t>(total);
  *done = static_cast<int>(total);
  return result;
}

size_t BlockDataFile::TakeReadAhead(std::span<std::byte> buffer) {
  size_t count = std::min<size_t>(buffer.size(), buffer_fill_ - buffer_pos_);
  if (count > 0) std::memcpy(buffer.data(), buffer_.get() + buffer_pos_, count);
  buffer_pos_ += static_cast<uint32_t>(count);
  return count;
}

// Needs buffer_ to be allocated: Write calls it either after EnsureBuffer or with bytes already
// pending, which implies a buffer. A full buffer takes nothing and gives 0.
size_t BlockDataFile::AppendPending(std::span<const std::byte> buffer) {
  size_t count = std::min<size_t>(buffer.size(), kBufferSize - pending_write_);
  if (count > 0) std::memcpy(buffer_.get() + pending_write_, buffer.data(), count);
  pending_write_ += static_cast<uint32_t>(count);
  return count;
}

// What could not be written stays pending, at the front of the buffer.
int BlockDataFile::SyncBuffer() {
  if (pending_write_ == 0) return 0;
  int written = 0;
  int result =
      WriteToDescriptor(std::span<const std::byte>(buffer_.get(), pending_write_), &written);
  pending_write_ -= static_cast<uint32_t>(written);
  // If 1000 of 4096 pending bytes went out, the other 3096 move to the front. os_position_ rose by
  // as much as pending_write_ fell, so the logical position is unchanged. The two ranges can
  // overlap, hence memmove.
  if (pending_write_ > 0) std::memmove(buffer_.get(), buffer_.get() + written, pending_write_);
  return result;
}

// Puts the descriptor back at the logical position, before a write.
int BlockDataFile::DropReadAhead() {
  if (buffer_pos_ < buffer_fill_) {
    int64_t reached = 0;
    if (int result = SeekRaw(LogicalPosition(), SEEK_SET, &reached)) return result;
  }
  ClearBuffer();
  return 0;
}

int BlockDataFile::SeekRaw(int64_t offset, int whence, int64_t* position) {
  off_t reached = lseek(fd_, offset, whence);
  if (reached < 0) return errno;
  os_position_ = reached;
  *position = reached;
  return 0;
}

int BlockDataFile::SyncData() {
  int result;
  do {
    result = fdatasync(fd_) == 0 ? 0 : errno;
  } while (result == EINTR);
  return result;
}

int BlockDataFile::SyncNewEntries() {
  if (new_file_parent_) {
    if (int result = SyncDirectory(new_file_parent_.get())) return result;
    new_file_parent_.reset();
  }
  if (new_directory_parent_) {
    if (int result = SyncDirectory(new_directory_parent_.get())) return result;
    new_directory_parent_.reset();
  }
  return 0;
}

// The descriptor is gone after close even when it reports an error, so it is
// never closed twice.
int BlockDataFile::ReleaseDescriptor() {
  int result = close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  ClearBuffer();
  pending_write_ = 0;
  os_position_ = 0;
  can_read_ = false;
  can_write_ = false;
  unsynced_ = false;
  return result;
}

}  // namespace corvenna
