// The in-memory handle of one vault object, as the record layer needs it:
// the number of the object's header page (the first page of its record
// chain), the object lock and the cached object id. Callers hold the object
// lock around every record call on the node.
#ifndef CORVENNA_VAULT_OBJECTS_OBJECT_NODE_H_
#define CORVENNA_VAULT_OBJECTS_OBJECT_NODE_H_

#include <cstdint>

#include "vault/storage/plat_threads.h"

namespace corvenna {

struct ObjectNode {
  uint32_t key;  // header page number
  PlatMutex mutex;
  uint32_t object_id;  // 0 until the information record was read
};

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_OBJECT_NODE_H_
