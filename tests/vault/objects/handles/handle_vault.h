// Files reached through FileHandles on an ObjectVault: opening a path as
// the namespace layer does (look the node up in a committed transaction,
// open the handle, give the lookup's reference back), handles freed at
// scope end, and byte patterns to write and compare.
#ifndef CORVENNA_TESTS_VAULT_OBJECTS_HANDLES_HANDLE_VAULT_H_
#define CORVENNA_TESTS_VAULT_OBJECTS_HANDLES_HANDLE_VAULT_H_

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/vault/support/object_vault.h"
#include "tests/vault/support/tree_helpers.h"
#include "vault/objects/data_stream.h"
#include "vault/objects/file_handle.h"

namespace corvenna {
namespace handles_test {

using objects_test::BuildTree;
using objects_test::ObjectVault;
using objects_test::OpenPath;

constexpr HandleAccess kReadWrite{1, 1, 0, 0};
constexpr HandleAccess kReadOnly{1, 0, 0, 0};
constexpr HandleAccess kWriteOnly{0, 1, 0, 0};

struct HandleFree {
  void operator()(FileHandle* handle) const { FileHandleCloseAndFree(handle); }
};
using HandlePtr = std::unique_ptr<FileHandle, HandleFree>;

// The node at path, held, from a committed lookup; null when missing.
inline ObjectNode* HoldPath(ObjectVault& vault, const std::string& path) {
  ObjectNode* node = nullptr;
  vault.Run([&](Transaction* transaction) -> int {
    node = OpenPath(vault, transaction, path);
    return node != nullptr ? kVaultOk : kVaultFileNotFound;
  });
  return node;
}

inline int OpenHandle(ObjectVault& vault, const std::string& path, const HandleAccess& access,
                      HandlePtr* handle, const StreamPasswords& passwords = {}) {
  handle->reset();
  ObjectNode* node = HoldPath(vault, path);
  if (node == nullptr) return kVaultFileNotFound;
  FileHandle* opened = nullptr;
  int result = ObjectOpenDataHandle(node, access, passwords, &opened);
  ObjectRelease(node, 0, nullptr);
  handle->reset(opened);
  return result;
}

inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

inline int WriteAll(FileHandle* handle, uint64_t offset, const std::vector<uint8_t>& data) {
  uint32_t written = 0;
  int result =
      StreamWriteAt(handle, offset, data.data(), static_cast<uint32_t>(data.size()), &written);
  if (result == kVaultOk && written != data.size()) result = kVaultInternal;
  return result;
}

// Up to length bytes from offset (fewer at the end of the file).
inline int ReadUpTo(FileHandle* handle, uint64_t offset, uint32_t length,
                    std::vector<uint8_t>* data) {
  data->assign(length, 0);
  uint32_t done = 0;
  int result = StreamReadAt(handle, offset, data->data(), length, &done);
  data->resize(done);
  return result;
}

// The whole file through a fresh read-only handle.
inline std::vector<uint8_t> FileBytes(ObjectVault& vault, const std::string& path) {
  HandlePtr handle;
  EXPECT_EQ(OpenHandle(vault, path, kReadOnly, &handle), kVaultOk);
  if (handle == nullptr) return {};
  uint64_t size = 0;
  EXPECT_EQ(StreamGetSize(handle.get(), &size), kVaultOk);
  std::vector<uint8_t> data;
  if (size != 0) {
    EXPECT_EQ(ReadUpTo(handle.get(), 0, static_cast<uint32_t>(size), &data), kVaultOk);
  }
  EXPECT_EQ(FileHandleClose(handle.get()), kVaultOk);
  return data;
}

}  // namespace handles_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_OBJECTS_HANDLES_HANDLE_VAULT_H_
