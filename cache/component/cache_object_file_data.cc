// The per-file operations on a cached file's data and properties: read,
// write, flush, touch, size, pinned state and status. Each holds the file
// while it works on it (see cache_object_files.cc).
#include <algorithm>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "foundation/base/result_codes.h"

namespace corvenna {

namespace {

// The log lines run before the id is checked, and passing null for %s is undefined.
const char* Text(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

// ---- Read and write ----

int CacheObject::CheckBuffer(int64_t position, int bufferSize, int index, int count) {
  if (int result = CheckNotNegative(position, "Position")) return result;
  // The index must name a real byte even if nothing is to be copied: a 10-byte buffer refuses
  // index 10 with count 0, and an empty buffer refuses every index.
  if (index < 0 || index >= bufferSize) {
    WriteFormat(kFailure, "Value of the '%s' parameter must be in range 0 to %d", "Index",
                bufferSize - 1);
    return kCacheInternalInvalidParameter;
  }
  if (int result = CheckNotNegative(count, "Count")) return result;
  // Added as 64-bit values, since two large ints could overflow and slip under the limit. With a
  // buffer of 100 bytes and index 90, a count of 10 just fits and 11 is refused.
  if (static_cast<int64_t>(index) + count > bufferSize) {
    WriteFormat(kFailure, "Data of size %d at offset %d overlap the upper buffer boundary:", count,
                index);
    WriteFormat(kFailure, "\tbuffer size is %d", bufferSize);
    return kCacheInternalInvalidParameter;
  }
  return 0;
}

// A read must lie wholly inside the file; it is refused, not shortened. For 100 bytes, position 99
// with count 1 passes and position 100 fails even with count 0. Position 0 is exempt from the
// first test so that an empty file accepts a read of zero bytes.
int CacheObject::CheckReadRange(int64_t position, int count, int64_t size) {
  if (position != 0 && position >= size) {
    WriteFormat(kFailure, "Value of the '%s' parameter must be in range between 0 and %lld",
                "Position", LogInt(size - 1));
    return kCacheInternalInvalidParameter;
  }
  if (position + count > size) {
    Write(kFailure, "Cannot read {0} bytes starting at {1}:");
    WriteFormat(kFailure, "\tthe file contains only %lld bytes", LogInt(size));
    return kCacheInternalInvalidParameter;
  }
  return 0;
}

// The return value is the error code and result is the outcome set by the file's ReadData. When a
// check here fails, result keeps whatever the caller had in it, so the return value has to be
// looked at first.
int CacheObject::ReadFile(const char* fileId, int64_t position, char* buffer, int bufferSize,
                          int index, int count, int& result) {
  WriteFormat(kDetail, "Reading from '%s'", Text(fileId));
  WriteFormat(kDetail, "%d bytes at position %lld", count, LogInt(position));
  if (int code = CheckCacheOpen()) return code;
  if (int code = CheckFileId(fileId)) return code;
  if (int code = CheckBuffer(position, bufferSize, index, count)) return code;
  // Declared before the file reference because locals are destroyed in reverse order: the file is
  // let go while the operation still counts as running. The other operations here keep the same
  // order.
  CacheOperation operation(*this);
  if (int code = operation.result()) return code;
  CacheFileRef file;
  if (int code = FindFileFor(fileId, kCacheInternalInvalidContext, true, file)) return code;
  // This check needs the file's size, so unlike the argument checks it has to wait until the file
  // is found and held.
  if (int code = CheckReadRange(position, count, file->GetSize())) return code;
  int code = file->ReadData(position, buffer, bufferSize, index, count, result);
  WriteFormat(kDetail, "Read result: %d", result);
  return code;
}

// Follows the same path as ReadFile, but without a range check against the size: a write that
// reaches past the end is passed on to the file's WriteData, which decides about it.
int CacheObject::WriteFile(const char* fileId, int64_t position, const char* buffer, int bufferSize,
                           int index, int count, int& result) {
  WriteFormat(kDetail, "Writing to '%s'", Text(fileId));
  WriteFormat(kDetail, "%d bytes at position %lld", count, LogInt(position));
  if (int code = CheckCacheOpen()) return code;
  if (int code = CheckFileId(fileId)) return code;
  if (int code = CheckBuffer(position, bufferSize, index, count)) return code;
  CacheOperation operation(*this);
  if (int code = operation.result()) return code;
  CacheFileRef file;
  if (int code = FindFileFor(fileId, kCacheInternalInvalidContext, true, file)) return code;
  int code = file->WriteData(position, buffer, bufferSize, index, count, result);
  WriteFormat(kDetail, "Write result: %d", result);
  return code;
}

// ---- Flush and touch ----

int CacheObject::FlushFile(const char* fileId, int flushMode, int delaySeconds, int& flushState) {
  WriteFormat(kDetail, "Flushing '%s'", Text(fileId));
  if (int result = CheckCacheOpen()) return result;
  // A negative delay would wait for ever once taken as unsigned.
  if (int result = CheckNotNegative(delaySeconds, "Delay")) return result;
  CacheOperation operation(*this);
  if (int result = operation.result()) return result;
  CacheFileRef file;
  if (int result = FindFileFor(fileId, kCacheInternalFileNotFound, true, file)) return result;
  // Two answers come back: the error code, and in flushState how the flush went. The latter is
  // logged only when there was no error.
  int result = file->Flush(flushMode, delaySeconds, nullptr, flushState);
  if (result != 0)
    WriteFormat(kWarning, "'%s' NOT flushed (error %d)", Text(fileId), result);
  else
    WriteFormat(kDetail, "'%s' flushed (result = %d)", Text(fileId), flushState);
  return result;
}

int CacheObject::TouchFile(const char* fileId, int64_t position, int64_t count, int flush) {
  WriteFormat(kDetail, "Touching '%s'", Text(fileId));
  if (int result = CheckCacheOpen()) return result;
  if (int result = CheckFileId(fileId)) return result;
  if (int result = CheckNotNegative(position, "Position")) return result;
  // Also a precondition of the clamp below: std::clamp is undefined when its upper bound, here
  // count, is less than its lower bound 0.
  if (int result = CheckNotNegative(count, "Count")) return result;
  CacheOperation operation(*this);
  if (int result = operation.result()) return result;
  CacheFileRef file;
  if (int result = FindFileFor(fileId, kCacheInternalFileNotFound, true, file)) return result;
  // Nothing past the end can be written back.
  count = std::clamp<int64_t>(file->GetSize() - position, 0, count);
  // For a file of 100 bytes, position 90 and count 50 arrive here as count 10; position 120 gives
  // -20, which the clamp raises to 0.
  int result = file->Touch(position, count);
  // The flush runs only after a successful touch, and its error becomes the result of the whole
  // call. The flush state is dropped, as TouchFile has no way to return it.
  if (result == 0 && flush) {
    int flushState = 0;
    result = file->Flush(0, 0, nullptr, flushState);
  }
  if (result != 0)
    WriteFormat(kWarning, "File has NOT been touched due to error %d", result);
  else
    Write(kDetail, "File has been touched");
  return result;
}

// ---- Properties ----

int CacheObject::GetPinned(const char* fileId, int& pinned) {
  WriteFormat(kDetail, "Retrieving file pinned state of '%s'", Text(fileId));
  if (int result = CheckCacheOpen()) return result;
  if (int result = CheckFileId(fileId)) return result;
  CacheOperation operation(*this);
  if (int result = operation.result()) return result;
  CacheFileRef file;
  // The file need not be open for the three getters. They report an unknown id as an invalid
  // context, whereas the setters below report file not found, so callers cannot test for one code
  // throughout.
  if (int result = FindFileFor(fileId, kCacheInternalInvalidContext, false, file)) return result;
  pinned = file->IsPinned();
  WriteFormat(kDetail, "'%s' has pinned state %d", fileId, pinned);
  return 0;
}

int CacheObject::GetSize(const char* fileId, int64_t& size) {
  WriteFormat(kDetail, "Retrieving file size of '%s'", Text(fileId));
  if (int result = CheckCacheOpen()) return result;
  if (int result = CheckFileId(fileId)) return result;
  CacheOperation operation(*this);
  if (int result = operation.result()) return result;
  CacheFileRef file;
  if (int result = FindFileFor(fileId, kCacheInternalInvalidContext, false, file)) return result;
  // The reference keeps the file alive for this call only; another thread may change the size as
  // soon as it has been read.
  size = file->GetSize();
  WriteFormat(kDetail, "'%s' has size of %lld bytes", fileId, LogInt(size));
  return 0;
}

int CacheObject::GetStatus(const char* fileId, int statusMask, int& status) {
  WriteFormat(kDetail, "Retrieving file status of '%s'", Text(fileId));
  if (int result = CheckCacheOpen()) return result;
  if (int result = CheckFileId(fileId)) return result;
  CacheOperation operation(*this);
  if (int result = operation.result()) return result;
  CacheFileRef file;
  if (int result = FindFileFor(fileId, kCacheInternalInvalidContext, false, file)) return result;
  // The answer depends on the mask the caller asks about. It is passed on as the file gives it and
  // logged in hexadecimal.
  status = file->HasStatus(statusMask);
  WriteFormat(kDetail, "'%s' has status %x", fileId, status);
  return 0;
}

int CacheObject::SetPinned(const char* fileId, int pinned) {
  WriteFormat(kDetail, "Setting '%s' pinned state to '%d'", Text(fileId), pinned);
  if (int result = CheckCacheOpen()) return result;
  if (int result = CheckFileId(fileId)) return result;
  CacheOperation operation(*this);
  if (int result = operation.result()) return result;
  CacheFileRef file;
  // A closed file can be pinned and unpinned too, so no open state is asked for.
  if (int result = FindFileFor(fileId, kCacheInternalFileNotFound, false, file)) return result;
  int result = file->SetPinned(pinned);
  if (result != 0)
    WriteFormat(kWarning, "File pinned state has NOT been updated due to error %d", result);
  else
    Write(kDetail, "File pinned state has been updated");
  return result;
}

int CacheObject::SetSize(const char* fileId, int64_t size, int readBlockSize, int writeBlockSize,
                         int keepTail) {
  WriteFormat(kDetail, "Setting '%s' size to '%lld'", Text(fileId), LogInt(size));
  if (int result = CheckCacheOpen()) return result;
  if (int result = CheckFileId(fileId)) return result;
  // The size -1, which OpenFile accepts as "use the present size", is refused here.
  if (int result = CheckNotNegative(size, "Size")) return result;
  CacheOperation operation(*this);
  if (int result = operation.result()) return result;
  CacheFileRef file;
  if (int result = FindFileFor(fileId, kCacheInternalFileNotFound, false, file)) return result;
  // The file's last argument has the opposite sense of keepTail: 0 is passed on as 1, and any
  // other value as 0.
  int result = file->SetSize(size, readBlockSize, writeBlockSize, keepTail == 0 ? 1 : 0);
  if (result != 0)
    WriteFormat(kWarning, "File size has NOT been updated due to error %d", result);
  else
    Write(kDetail, "File size has been updated");
  return result;
}

}  // namespace corvenna
