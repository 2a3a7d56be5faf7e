// The whole namespace of a vault as a map from path to a digest: every
// object below the root, ":unlink" and alternate streams included
// ("d/", "d/f", "d/f:s", ":unlink/1A2B"), with all its records (attributes,
// permissions, times, sizes, tags, structure roots) and, for a file that a
// path reaches, its data. Two listings are equal only when nothing of the
// namespace differs.
#ifndef CORVENNA_TESTS_VAULT_API_NAMESPACE_FULL_LISTING_H_
#define CORVENNA_TESTS_VAULT_API_NAMESPACE_FULL_LISTING_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/vault/api/namespace/namespace_fixture.h"
#include "vault/api/vault_files.h"
#include "vault/objects/file_handle.h"

namespace corvenna {
namespace namespace_test {

using Listing = std::map<std::string, std::string>;

// The callback RecordIterate runs for a record; context is the digest string that RecordsOf passed
// in. A record of type 2 with the bytes "abc" adds "2:abc;". The string is built from a pointer
// range, so zero bytes within a record are kept.
inline int AppendRecord(Transaction*, void* context, uint32_t, uint16_t type, uint32_t data_size,
                        const uint8_t* data, bool*) {
  auto* digest = static_cast<std::string*>(context);
  *digest += std::to_string(type) + ":" + std::string(data, data + data_size) + ";";
  return kVaultOk;
}

inline int RecordsOf(ObjectNode* node, Transaction* transaction, std::string* digest,
                     uint32_t* attributes) {
  // Held over both calls, so the attributes and the records are read under one lock.
  ObjectLockGuard guard(node);
  int result = ObjectGetAttributes(node, transaction, attributes);
  if (result == kVaultOk)
    result = RecordIterate(node, transaction, 1, 0, 0xFFFF, digest, AppendRecord);
  return result;
}

// The bytes of a file or stream through a read handle.
inline int DataOf(ObjectVault& vault, const std::u16string& path, std::string* data) {
  FileHandle* handle = nullptr;
  int result = VaultOpenFile(vault.context(), path.c_str(), HandleAccess{1, 0, 0, 0}, nullptr, 0, 0,
                             &handle);
  // Stays 0 when the open fails, so *data then comes back empty. An empty file is not read at all.
  uint64_t size = 0;
  if (result == kVaultOk) result = StreamGetSize(handle, &size);
  data->assign(size, '\0');
  uint32_t done = 0;
  if (result == kVaultOk && size != 0)
    result = StreamReadAt(handle, 0, data->data(), static_cast<uint32_t>(size), &done);
  int closed = FileHandleCloseAndFree(handle);
  // The first failure wins; the code of the close counts when all before it went well.
  return result != kVaultOk ? result : closed;
}

// Lets a Handle close its file when it goes out of scope. The code of the close is dropped here,
// so a test that cares about it closes by hand.
struct HandleCloser {
  void operator()(FileHandle* handle) const { FileHandleCloseAndFree(handle); }
};
using Handle = std::unique_ptr<FileHandle, HandleCloser>;

// Reads and writes without shutting others out: a file held this way can still be read by
// FullListing, which the move tests rely on.
constexpr HandleAccess kReadWrite{1, 1, 0, 0};

inline int OpenFile(ObjectVault& vault, const std::u16string& path, Handle* handle,
                    const HandleAccess& access = kReadWrite) {
  FileHandle* opened = nullptr;
  int result = VaultOpenFile(vault.context(), path.c_str(), access, nullptr, 0, 0, &opened);
  // Runs after the open, so a handle already in *handle is still open while the new one is being
  // made.
  handle->reset(opened);
  return result;
}

inline int WriteAt(FileHandle* handle, uint64_t offset, const std::string& data) {
  uint32_t done = 0;
  int result =
      StreamWriteAt(handle, offset, data.data(), static_cast<uint32_t>(data.size()), &done);
  // A short write counts as a failure: 5 bytes done out of 6 gives kVaultInternal even though the
  // call returned kVaultOk. A failed call keeps its own code.
  return result == kVaultOk && done != data.size() ? kVaultInternal : result;
}

// Creates (or replaces) the file or stream with the given contents.
inline int WriteFile(ObjectVault& vault, const std::u16string& path, const std::string& data) {
  FileCreateRequest request;
  request.access = kReadWrite;
  // Lets one helper serve new and existing paths; an existing file becomes a new object with a new
  // id.
  request.overwrite = 1;
  request.permissions = 0644;
  FileHandle* handle = nullptr;
  int result = VaultCreateFile(vault.context(), path.c_str(), request, &handle);
  if (result == kVaultOk) result = WriteAt(handle, 0, data);
  int closed = FileHandleCloseAndFree(handle);
  return result != kVaultOk ? result : closed;
}

inline std::string ReadFile(ObjectVault& vault, const std::u16string& path) {
  std::string data;
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. After a failure the test goes on with whatever was read.
  EXPECT_EQ(DataOf(vault, path, &data), kVaultOk) << U8(path);
  return data;
}

// Works in two steps: a walk inside one transaction collects the records and notes which files to
// read, then their data is read through ordinary handles once that transaction is over.
inline Listing FullListing(ObjectVault& vault) {
  Listing listing;
  std::vector<std::string> files;
  EXPECT_EQ(vault.Run(
                [&](Transaction* transaction) -> int {
                  std::vector<std::pair<ObjectNode*, std::string>> pending{{vault.root(), ""}};
                  // An entry in pending owns one reference to its node, released when the loop is
                  // done with it. The root gets an extra one to match.
                  ObjectAddRef(vault.root());
                  int result = kVaultOk;
                  // Runs until pending is empty even after an error, so that the references still
                  // waiting there are released; nothing more is listed then.
                  while (!pending.empty()) {
                    auto [holder, prefix] = pending.back();
                    pending.pop_back();
                    std::vector<objects_test::ListedEntry> listed;
                    if (result == kVaultOk)
                      result = objects_test::ListDirectory(vault, transaction, holder, &listed);
                    for (const objects_test::ListedEntry& entry : listed) {
                      if (result != kVaultOk) break;
                      ObjectNode* child = nullptr;
                      result = ObjectRegistryGetObject(vault.registry(), holder, entry.header_page,
                                                       &child);
                      std::string digest;
                      uint32_t attributes = 0;
                      if (result == kVaultOk)
                        result = RecordsOf(child, transaction, &digest, &attributes);
                      bool directory = (attributes & kAttrDirectory) != 0;
                      std::string path = prefix + U8(entry.name) + (directory ? "/" : "");
                      listing[path] = digest;
                      // An encrypted file has no password here, and one below ":unlink/" is not
                      // read by path, so for both the records alone make up the digest.
                      if ((attributes & (kAttrFile | kAttrEncrypted)) == kAttrFile &&
                          path.rfind(":unlink/", 0) != 0)
                        files.push_back(path);
                      if (result == kVaultOk && child != nullptr) {
                        // Files are pushed as well as directories, since listing a file gives its
                        // streams. The prefix makes the difference: entry f below "d/" becomes
                        // "d/f", entry s below "d/f:" becomes "d/f:s".
                        pending.push_back({child, directory ? path : path + ":"});
                        // The reference now belongs to pending. The release below is for a child
                        // that was fetched but whose records could not be read.
                        child = nullptr;
                      }
                      if (child != nullptr) ObjectRelease(child, 0, nullptr);
                    }
                    ObjectRelease(holder, 0, nullptr);
                  }
                  return result;
                },
                false),
            kVaultOk);
  for (const std::string& path : files) {
    std::string data;
    // Paths in the listing have no leading slash: "d/f" is opened as "/d/f".
    EXPECT_EQ(DataOf(vault, U16("/" + path), &data), kVaultOk) << path;
    listing[path] += "data:" + data;
  }
  return listing;
}

// The paths where two listings differ, for failure messages.
inline std::string Differences(const Listing& before, const Listing& after) {
  std::string out;
  // The first pass finds what is lost or changed, the second what is new. Going from a=1, b=2 to
  // b=3, c=4 gives " lost a changed b new c"; equal listings give the empty string the tests
  // compare with.
  for (const auto& [path, digest] : before) {
    auto found = after.find(path);
    if (found == after.end())
      out += " lost " + path;
    else if (found->second != digest)
      out += " changed " + path;
  }
  for (const auto& [path, digest] : after)
    if (before.count(path) == 0) out += " new " + path;
  return out;
}

}  // namespace namespace_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_API_NAMESPACE_FULL_LISTING_H_
