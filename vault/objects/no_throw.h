// Engine code keeps names and copies in std:: containers; no exception may
// leave the engine, least of all through the B-tree's hooks, so an
// allocation failure inside a step becomes the vault's out-of-memory code.
#ifndef CORVENNA_VAULT_OBJECTS_NO_THROW_H_
#define CORVENNA_VAULT_OBJECTS_NO_THROW_H_

#include <new>

#include "vault/storage/vault_result.h"

namespace corvenna {

template <class Step>
int NoThrow(Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
}

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_NO_THROW_H_
