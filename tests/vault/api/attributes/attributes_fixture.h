// Files with data for the attribute, link, settings and tag tests: written
// and read whole through file handles on objects the namespace resolves.
#ifndef CORVENNA_TESTS_VAULT_API_ATTRIBUTES_ATTRIBUTES_FIXTURE_H_
#define CORVENNA_TESTS_VAULT_API_ATTRIBUTES_ATTRIBUTES_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vault/api/namespace/namespace_fixture.h"
#include "vault/objects/file_handle.h"

namespace corvenna {
namespace attributes_test {

using namespace_test::CreateDirectory;
using namespace_test::CreateFile;
using namespace_test::HeldObject;
using objects_test::ObjectVault;
using objects_test::U16;
using objects_test::U8;

// Gives the attribute tests whole-file reads and writes, and a way to fetch an object's record.
// OpenFile resolves a path to a held node and opens a data handle on it; WriteFile and ReadFile
// build on it and turn short transfers into errors, so a test has one result code to check.
// Pattern makes repeatable data for them, and InfoOf reads a record inside a transaction under the
// node's lock.
inline const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}
inline uint32_t Length(const std::string& text) {
  return static_cast<uint32_t>(text.size());
}

// The result points into the string and copies nothing, so it must not outlive password.
inline StreamPasswords With(const std::string& password, bool use_key_cache = false) {
  StreamPasswords passwords;
  passwords.password = Bytes(password);
  passwords.length = Length(password);
  passwords.use_key_cache = use_key_cache ? 1 : 0;
  return passwords;
}

// Opens the file a path names, links followed.
class OpenFile {
 public:
  // A failure at either step is kept in result_ and leaves handle_ null, so check result() before
  // using handle().
  OpenFile(ObjectVault& vault, const std::u16string& path, const std::string& password = "",
           bool write = true, bool use_key_cache = false)
      : held_(vault, path) {
    result_ = held_.result();
    if (result_ != kVaultOk) return;
    HandleAccess access{1, static_cast<uint8_t>(write ? 1 : 0), 0, 0};
    result_ = ObjectOpenDataHandle(held_.node(), access, With(password, use_key_cache), &handle_);
  }
  ~OpenFile() { Close(); }
  // Closes the handle before releasing the node it was opened on. Clearing handle_ keeps the
  // destructor's later call from closing it twice. Call this directly where the close result
  // matters, since the destructor drops it.
  int Close() {
    int result = handle_ != nullptr ? FileHandleCloseAndFree(handle_) : kVaultOk;
    handle_ = nullptr;
    held_.Release();
    return result;
  }
  int result() const { return result_; }
  FileHandle* handle() const { return handle_; }

 private:
  HeldObject held_;
  FileHandle* handle_ = nullptr;
  int result_ = kVaultOk;
};

inline int WriteFile(ObjectVault& vault, const std::u16string& path,
                     const std::vector<uint8_t>& data, const std::string& password = "") {
  OpenFile file(vault, path, password);
  if (file.result() != kVaultOk) return file.result();
  uint32_t written = 0;
  int result = StreamWriteAt(file.handle(), 0, data.data(), uint32_t(data.size()), &written);
  if (result == kVaultOk && written != data.size()) result = kVaultInternal;
  // The first error wins: a failed close is returned only when the write itself went well.
  int closed = file.Close();
  return result != kVaultOk ? result : closed;
}

// The whole file, or the first error.
inline int ReadFile(ObjectVault& vault, const std::u16string& path, std::vector<uint8_t>* data,
                    const std::string& password = "", bool use_key_cache = false) {
  data->clear();
  OpenFile file(vault, path, password, false, use_key_cache);
  if (file.result() != kVaultOk) return file.result();
  uint64_t size = 0;
  int result = StreamGetSize(file.handle(), &size);
  data->resize(size);
  for (uint64_t done = 0; result == kVaultOk && done < size;) {
    uint32_t got = 0;
    result = StreamReadAt(file.handle(), done, data->data() + done, uint32_t(size - done), &got);
    // A successful read of no bytes would leave done where it is and loop for ever, so it counts
    // as an error.
    if (result == kVaultOk && got == 0) result = kVaultInternal;
    done += got;
  }
  int closed = file.Close();
  return result != kVaultOk ? result : closed;
}

// Bytes that repeat nowhere by chance: a counter through a mixing step.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  // The added 1 gives seed 0 a nonzero start; a zero state would stay zero through the shifts
  // below.
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : data) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state);
  }
  return data;
}

// A path that ends in a link gives the link's own record. A failed lookup marks the test failed
// and returns a zeroed record.
inline ObjectInfoRecord InfoOf(ObjectVault& vault, const std::u16string& path) {
  ObjectInfoRecord info{};
  HeldObject held(vault, path);
  EXPECT_EQ(held.result(), kVaultOk) << U8(path);
  if (held.node() == nullptr) return info;
  EXPECT_EQ(vault.Run(
                [&](Transaction* transaction) {
                  ObjectLockGuard guard(held.node());
                  return ObjectReadInfo(held.node(), transaction, &info);
                },
                false),
            kVaultOk);
  return info;
}

}  // namespace attributes_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_API_ATTRIBUTES_ATTRIBUTES_FIXTURE_H_
