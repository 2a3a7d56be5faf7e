// The frame of a namespace operation on one path, counted as a registry
// operation so that an unmount waits for it: begin a transaction,
// resolve the path, run one step on the object, release it, then commit a
// change that succeeded or roll back (reads, failures).
#ifndef CORVENNA_VAULT_API_PATH_FRAME_H_
#define CORVENNA_VAULT_API_PATH_FRAME_H_

#include "vault/api/namespace_frame.h"
#include "vault/api/vault_namespace.h"
#include "vault/storage/vault_mount.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

enum class FrameKind { kRead, kChange };

// step(transaction, resolved) -> int; resolved.node holds one reference.
template <typename Step>
int OnPath(VaultContext* context, const char16_t* path, const ResolveRequest& request,
           FrameKind kind, Step step) {
  NamespaceOperation operation(context);
  if (operation.result() != kVaultOk) return operation.result();
  Transaction* transaction = nullptr;
  int result = VaultBeginTransaction(context, &transaction);
  if (result != kVaultOk) return result;
  ResolvedPath resolved;
  result = VaultResolvePath(context, transaction, path, request, &resolved);
  if (result == kVaultOk) {
    result = step(transaction, resolved);
    ResolvedPathRelease(&resolved);
  }
  if (kind == FrameKind::kChange)
    TxnFinish(transaction, &result);
  else
    TxnRollback(transaction);
  return result;
}

// The plain request: the path itself, a stream after ':' allowed.
inline ResolveRequest ObjectRequest(bool follow_links) {
  ResolveRequest request;
  request.flags = follow_links ? kResolveFollowLink : 0;
  request.allow_stream = true;
  return request;
}

// step(transaction, node) under the node's object lock.
template <typename Step>
int OnObject(VaultContext* context, const char16_t* path, bool follow_links, FrameKind kind,
             Step step) {
  return OnPath(context, path, ObjectRequest(follow_links), kind,
                [&](Transaction* transaction, const ResolvedPath& resolved) -> int {
                  ObjectLockGuard guard(resolved.node);
                  return step(transaction, resolved.node);
                });
}

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_PATH_FRAME_H_
