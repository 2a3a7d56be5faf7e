// TestHookStore: application storage hooks over byte vectors kept by path,
// as an application keeps its streams; a stream opened read-only refuses
// writes with EBADF. Used on one thread at a time.
#ifndef CORVENNA_TESTS_VAULT_STORAGE_TEST_HOOK_STORE_H_
#define CORVENNA_TESTS_VAULT_STORAGE_TEST_HOOK_STORE_H_

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vault/storage/storage_app_stream.h"

namespace corvenna {

// Serves the eight storage hooks from memory. A path leads to a byte vector in files, and a stream
// number is an index into streams_, whose entries point at those vectors. Create and Open add
// entries, which the size, read and write hooks look up; Close leaves the entry in place, so
// numbers are not reused. The user pointer given to the hooks must be the store itself, because
// they cast it back. Tests may inspect or preset the public fields between calls.
class TestHookStore {
 public:
  AppStreamHooks Hooks() const {
    // Filled by position, so the order must match the fields of AppStreamHooks.
    return {Create, Open, Close, Flush, GetSize, SetSize, Read, Write};
  }

  std::map<std::u16string, std::vector<uint8_t>> files;
  int flushes = 0;
  bool leave_no_stream = false;  // create and open succeed without a stream
  int read_error = 0;            // every read fails with it when non-zero
  int write_error = 0;           // the next write fails with it when non-zero

 private:
  struct Stream {
    // Points into a map node, which stays put when other paths are added; erasing the path from
    // files would leave it dangling.
    std::vector<uint8_t>* bytes;
    bool read_only;
  };

  static TestHookStore* Self(void* user) { return static_cast<TestHookStore*>(user); }
  // A number outside the table, negative ones included, throws std::out_of_range.
  Stream& At(int64_t stream) { return streams_.at(static_cast<size_t>(stream)); }
  int NewStream(std::vector<uint8_t>* bytes, bool read_only, int64_t* stream) {
    // Reports success but leaves the caller's stream value untouched.
    if (leave_no_stream) return 0;
    streams_.push_back({bytes, read_only});
    *stream = static_cast<int64_t>(streams_.size() - 1);
    return 0;
  }

  static int Create(void* user, const char16_t* path, int64_t* stream, int overwrite) {
    TestHookStore* self = Self(user);
    auto [it, added] = self->files.try_emplace(path);
    if (!added && overwrite == 0) return EEXIST;
    // Clears the vector in place, so streams already open on this path see the file become empty.
    it->second.clear();
    return self->NewStream(&it->second, false, stream);
  }
  static int Open(void* user, const char16_t* path, int64_t* stream, uint8_t* read_only) {
    TestHookStore* self = Self(user);
    auto it = self->files.find(path);
    if (it == self->files.end()) return ENOENT;
    // The flag is only read here, as the caller's request; it is not written back.
    return self->NewStream(&it->second, *read_only != 0, stream);
  }
  static int Close(void* user, int64_t* stream) {
    *stream = kNoAppStream;
    return 0;
  }
  static int Flush(void* user, int64_t) {
    Self(user)->flushes++;
    return 0;
  }
  static int GetSize(void* user, int64_t stream, uint64_t* bytes) {
    *bytes = Self(user)->At(stream).bytes->size();
    return 0;
  }
  static int SetSize(void* user, int64_t stream, uint64_t bytes) {
    Stream& s = Self(user)->At(stream);
    if (s.read_only) return EBADF;
    s.bytes->resize(bytes, 0);
    return 0;
  }
  static int Read(void* user, int64_t stream, uint64_t offset, void* buffer, uint32_t count) {
    TestHookStore* self = Self(user);
    if (self->read_error != 0) return self->read_error;
    const std::vector<uint8_t>& bytes = *self->At(stream).bytes;
    // A read is all or nothing: 4096 bytes at offset 4096 of a 4096-byte file give EIO, not a
    // short count.
    if (offset + count > bytes.size()) return EIO;
    memcpy(buffer, bytes.data() + offset, count);
    return 0;
  }
  static int Write(void* user, int64_t stream, uint64_t offset, const void* buffer,
                   uint32_t count) {
    TestHookStore* self = Self(user);
    // Taking the error also clears it, so the following write can succeed. The failed write
    // changes no bytes.
    if (int error = std::exchange(self->write_error, 0); error != 0) return error;
    Stream& s = self->At(stream);
    if (s.read_only) return EBADF;
    // A write past the end fills the gap with zeros: 4096 bytes at offset 8192 of an empty file
    // make it 12288 long.
    if (s.bytes->size() < offset + count) s.bytes->resize(offset + count, 0);
    memcpy(s.bytes->data() + offset, buffer, count);
    return 0;
  }

  std::vector<Stream> streams_;
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_STORAGE_TEST_HOOK_STORE_H_
