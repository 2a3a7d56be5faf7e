// The frame every namespace operation runs in: counted as an operation of
// the vault's object registry, so that an unmount waits for it before the
// root directory and the nodes go, and one transaction, committed when a
// change succeeded and rolled back otherwise (and always for a read).
//
// -15 when no vault is mounted, or once its unmount has begun.
#ifndef CORVENNA_VAULT_API_NAMESPACE_FRAME_H_
#define CORVENNA_VAULT_API_NAMESPACE_FRAME_H_

#include "vault/objects/object_registry.h"
#include "vault/storage/transactions.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_mount.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

// Holds one registry operation for its lifetime.
class NamespaceOperation {
 public:
  explicit NamespaceOperation(VaultContext* context) : registry_(&context->registry) {
    if (context->mounted == 0 || EnterOperation(registry_) != kVaultOk) {
      registry_ = nullptr;
      result_ = kVaultNotOpen;
    }
  }
  ~NamespaceOperation() {
    if (registry_ != nullptr) LeaveOperation(registry_);
  }
  NamespaceOperation(const NamespaceOperation&) = delete;
  NamespaceOperation& operator=(const NamespaceOperation&) = delete;

  int result() const { return result_; }

 private:
  ObjectRegistry* registry_;
  int result_ = kVaultOk;
};

// step(transaction) in a transaction committed when it returns 0.
template <typename Step>
int NamespaceChange(VaultContext* context, Step step) {
  NamespaceOperation operation(context);
  if (operation.result() != kVaultOk) return operation.result();
  Transaction* transaction = nullptr;
  int result = VaultBeginTransaction(context, &transaction);
  if (result != kVaultOk) return result;
  result = step(transaction);
  TxnFinish(transaction, &result);
  return result;
}

// step(transaction) in a transaction that is always rolled back.
template <typename Step>
int NamespaceRead(VaultContext* context, Step step) {
  NamespaceOperation operation(context);
  if (operation.result() != kVaultOk) return operation.result();
  Transaction* transaction = nullptr;
  int result = VaultBeginTransaction(context, &transaction);
  if (result != kVaultOk) return result;
  result = step(transaction);
  TxnRollback(transaction);
  return result;
}

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_NAMESPACE_FRAME_H_
