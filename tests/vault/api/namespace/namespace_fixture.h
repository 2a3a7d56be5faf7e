// A formatted vault for the namespace tests, with short forms of the
// engine calls the tests build their trees with.
#ifndef CORVENNA_TESTS_VAULT_API_NAMESPACE_NAMESPACE_FIXTURE_H_
#define CORVENNA_TESTS_VAULT_API_NAMESPACE_NAMESPACE_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vault/support/object_vault.h"
#include "tests/vault/support/tree_helpers.h"
#include "vault/api/vault_namespace.h"
#include "vault/objects/object_records.h"

namespace corvenna {
namespace namespace_test {

using objects_test::ObjectVault;
using objects_test::U16;
using objects_test::U8;

inline constexpr uint32_t kFileType = 0x8000;

// Creates a file (or, after ':', a stream) with the given attributes.
inline int CreateFile(ObjectVault& vault, const std::u16string& path,
                      uint32_t attributes = kAttrFile) {
  // The create runs in a transaction of its own that Run opens and ends, so a test sees the
  // finished entry as soon as the call returns.
  return vault.Run([&](Transaction* transaction) {
    CreateRequest request;
    request.attributes = attributes;
    // Gives 0x8000 | 0644, since VaultNormalizeMode adds the type bits to a mode that has none.
    request.permissions = VaultNormalizeMode(kFileType, 0644);
    ObjectNode* node = nullptr;
    int result = VaultCreateEntry(vault.context(), transaction, path.c_str(), request, &node,
                                  nullptr, nullptr);
    // The tests want just the code, so the reference the create hands back is dropped here. Kept,
    // it would count as an open handle, and a later plain VaultDeleteFile would answer
    // kVaultSharingViolation.
    if (node != nullptr) ObjectRelease(node, 0, nullptr);
    return result;
  });
}

inline int CreateDirectory(ObjectVault& vault, const std::u16string& path) {
  // Takes the context and no transaction, so it must not be wrapped in vault.Run as the creates
  // around it are.
  return VaultCreateDirectory(vault.context(), path.c_str(), 0, 0755, 0, 0);
}

// A symbolic link whose target is stored inline, as links are written.
inline int CreateLink(ObjectVault& vault, const std::u16string& path,
                      const std::u16string& target) {
  return vault.Run([&](Transaction* transaction) {
    CreateRequest request;
    request.attributes = kAttrLink;
    request.permissions = VaultNormalizeMode(0xA000, 0);
    ObjectNode* node = nullptr;
    int result = VaultCreateEntry(vault.context(), transaction, path.c_str(), request, &node,
                                  nullptr, nullptr);
    if (result != kVaultOk) return result;
    // The record holds the target as UTF-16 units and a closing zero unit, which the zero fill
    // supplies: "../f" has 4 units and takes 10 bytes.
    std::vector<uint8_t> bytes((target.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), target.data(), target.size() * 2);
    {
      // The inner block ends the lock before ObjectRelease below, so the guard does not unlock a
      // node that has already been given up.
      ObjectLockGuard guard(node);
      result = ObjectSetRecord(node, transaction, kRecordInlineLink, bytes, 1);
    }
    ObjectRelease(node, 0, nullptr);
    return result;
  });
}

// The result of resolving path; *object_id the id of what it names.
inline int Resolve(ObjectVault& vault, const std::u16string& path, const ResolveRequest& request,
                   uint32_t* object_id = nullptr, std::u16string* name = nullptr,
                   uint8_t* names_stream = nullptr, std::u16string* directory = nullptr) {
  // Passes false as Run's last argument, which rolls the transaction back; a lookup has nothing to
  // keep.
  return vault.Run(
      [&](Transaction* transaction) {
        ResolvedPath resolved;
        int result =
            VaultResolvePath(vault.context(), transaction, path.c_str(), request, &resolved);
        // On failure the outputs stay as the caller set them, so an id preset to 0 is still 0.
        if (result != kVaultOk) return result;
        ObjectInfoRecord info{};
        {
          ObjectLockGuard guard(resolved.node);
          result = ObjectReadInfo(resolved.node, transaction, &info);
        }
        if (object_id != nullptr) *object_id = info.object_id;
        // The strings are copied out here because resolved owns the originals until
        // ResolvedPathRelease.
        if (name != nullptr && resolved.name != nullptr) *name = resolved.name;
        if (directory != nullptr && resolved.directory_path != nullptr)
          *directory = resolved.directory_path;
        if (names_stream != nullptr) *names_stream = resolved.names_stream;
        ResolvedPathRelease(&resolved);
        return result;
      },
      false);
}

// Streams are allowed, so "/a/f:s" works as well as "/a/f". No follow flag is set: a link at the
// end of the path gives the link's own id. A path that fails to resolve is reported as a test
// failure and gives 0.
inline uint32_t IdOf(ObjectVault& vault, const std::u16string& path) {
  uint32_t id = 0;
  EXPECT_EQ(Resolve(vault, path, ResolveRequest{.allow_stream = true}, &id), kVaultOk) << U8(path);
  return id;
}

// Holds the object a path names, as an open handle would.
class HeldObject {
 public:
  // A constructor cannot return the code, so it is kept in result_ for the test to check before it
  // relies on node().
  HeldObject(ObjectVault& vault, const std::u16string& path) {
    result_ = vault.Run(
        [&](Transaction* transaction) {
          ResolvedPath resolved;
          int result = VaultResolvePath(vault.context(), transaction, path.c_str(),
                                        ResolveRequest{.allow_stream = true}, &resolved);
          node_ = resolved.node;
          // Takes the reference out of resolved, so that ResolvedPathRelease frees the rest and
          // leaves the node held. The hold outlasts the transaction, which ends with Run.
          resolved.node = nullptr;
          ResolvedPathRelease(&resolved);
          return result;
        },
        false);
  }
  ~HeldObject() { Release(); }
  // Clearing node_ makes a second call harmless, which the destructor relies on when a test has
  // already released by hand.
  void Release() {
    if (node_ != nullptr) ObjectRelease(node_, 0, nullptr);
    node_ = nullptr;
  }
  // The vault closed under it: the registry freed the node.
  void Forget() { node_ = nullptr; }
  int result() const { return result_; }
  ObjectNode* node() const { return node_; }

 private:
  ObjectNode* node_ = nullptr;
  int result_ = kVaultOk;
};

// A missing last name gives false, but a missing directory above it fails the test: "/none/f"
// answers kVaultPathNotFound and not kVaultOk.
inline bool Exists(ObjectVault& vault, const std::u16string& path) {
  uint8_t exists = 0;
  EXPECT_EQ(VaultFileExists(vault.context(), path.c_str(), 0, 0, nullptr, &exists), kVaultOk)
      << U8(path);
  return exists != 0;
}

}  // namespace namespace_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_API_NAMESPACE_NAMESPACE_FIXTURE_H_
