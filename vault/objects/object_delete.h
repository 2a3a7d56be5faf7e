// Deleting objects: freeing every page an object owns, and deleting a whole
// directory tree, children before their parents, without recursion.
//
// Every call runs in the caller's transaction, on its thread, with the
// root's object lock held by the caller. A failure leaves pages already
// freed inside that transaction, which the caller then rolls back.
#ifndef CORVENNA_VAULT_OBJECTS_OBJECT_DELETE_H_
#define CORVENNA_VAULT_OBJECTS_OBJECT_DELETE_H_

#include <cstdint>

#include "vault/objects/object_node.h"
#include "vault/storage/transactions.h"

namespace corvenna {

// Frees the structures the object's reference records name, then its
// record chain, and forgets its cached key. The node leaves the registry's
// map at once (its header page may be reused after the commit); it is freed
// at its last release.
int ObjectFreeStorage(ObjectNode* node, Transaction* transaction);

// Deletes root and everything below it. Without recursive a root with
// children fails with -28; without delete_root the root is emptied and
// kept (its name index freed, its 0xF101 record deleted). -10 when an
// object of the tree is open elsewhere.
int ObjectDeleteTree(ObjectNode* root, Transaction* transaction, uint8_t recursive,
                     uint8_t delete_root);

// *closed becomes false when any object below root is open elsewhere.
int ObjectTreeCheckClosed(ObjectNode* root, Transaction* transaction, bool* closed);

// The delete a last release of a node flagged for it runs (ObjectRelease),
// outside the registry mutex: in a transaction of its own, the node's entry
// leaves its parent's index and the node's tree is deleted with it.
int ObjectDeleteOnLastRelease(ObjectNode* node);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_OBJECT_DELETE_H_
