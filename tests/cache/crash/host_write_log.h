// HostWriteLog: every change that this process makes to the host files
// under one directory, in order, so that a test can build the image a
// process crash would leave after any of them: the OS has every write that
// returned, so a crash between two calls leaves the files as they were
// after the first one.
//
// The binary links the libc calls that change files through wrappers
// (pwrite, write, ftruncate, open and openat with O_CREAT or O_TRUNC, the
// 64-bit names of these, unlink, unlinkat, rename); while a log is
// recording, each wrapper runs the real call under the log's mutex and
// records it when it succeeded.
// Replaying every change onto the image taken at Start gives the files as
// they are: a test checks that, so that a call the wrappers miss shows.
//
// One log records at a time; the wrappers may run on any thread.
#ifndef CORVENNA_TESTS_CACHE_CRASH_HOST_WRITE_LOG_H_
#define CORVENNA_TESTS_CACHE_CRASH_HOST_WRITE_LOG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/cache/support/test_cache.h"

namespace corvenna {

struct HostChange {
  enum Kind { kWrite, kTruncate, kCreate, kDelete, kRename };
  Kind kind;
  std::string path;    // relative to the root
  std::string to;      // rename target
  int64_t offset = 0;  // write offset, new length
  std::vector<uint8_t> bytes;
};

class HostWriteLog {
 public:
  HostWriteLog() = default;
  ~HostWriteLog();
  HostWriteLog(const HostWriteLog&) = delete;
  HostWriteLog& operator=(const HostWriteLog&) = delete;

  // Takes the image of every file under root and records from then on.
  void Start(const std::string& root);
  void Stop();

  size_t ChangeCount() const;
  std::vector<HostChange> Changes() const;
  // The files after the first `cut` changes.
  CacheImage ImageAt(size_t cut) const;
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_CRASH_HOST_WRITE_LOG_H_
