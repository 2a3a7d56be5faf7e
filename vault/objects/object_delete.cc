#include "vault/objects/object_delete.h"

#include <new>
#include <unordered_set>
#include <vector>

#include "vault/objects/block_map.h"
#include "vault/objects/btree_pages.h"
#include "vault/objects/directory_index.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// A structure an object's reference record names, and the record page
// that is its parent.
struct Reference {
  uint16_t type;
  uint32_t first_page;
  uint32_t record_page;
};

int CollectReference(Transaction*, void* context, uint32_t page_number, uint16_t type,
                     uint32_t data_size, const uint8_t* data, bool*) {
  if (data_size < 4 || LoadLe32(data) == 0) return kVaultOk;
  try {
    static_cast<std::vector<Reference>*>(context)->push_back({type, LoadLe32(data), page_number});
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
  return kVaultOk;
}

// The map's counts come from the data stream record; its pages carry the
// encryption flag when the object is encrypted.
int FreeBlockMap(ObjectNode* node, Transaction* transaction, const Reference& reference) {
  DataStreamRecord stream{};
  int result = ObjectReadStreamRecord(node, transaction, &stream);
  bool encrypted = false;
  if (result == kVaultOk)
    result = ObjectHasAttribute(node, transaction, kAttrEncrypted, &encrypted);
  if (result != kVaultOk) return result;
  BlockMap map{};
  map.root = reference.first_page;
  map.owner = reference.record_page;
  map.block_count = stream.allocated_blocks;
  map.stored_blocks = stream.stored_blocks;
  map.encrypted = encrypted ? 1 : 0;
  return BlockmapFree(transaction, &map);
}

int FreeReference(ObjectNode* node, Transaction* transaction, const Reference& reference) {
  switch (reference.type) {
    case kRecordBlockMap:
      return FreeBlockMap(node, transaction, reference);
    case kRecordLinkChain:
      return ChainFree(transaction, kPageTypeLinkChain, reference.record_page,
                       reference.first_page);
    case kRecordDirectoryIndex:
      return BtreeFreeTree(&node->registry->index->tree, transaction, reference.first_page,
                           reference.record_page);
    default:
      return kVaultOk;
  }
}

int FreeRecordChain(ObjectNode* node, Transaction* transaction) {
  PageDescriptor* header = nullptr;
  int result = TxnGetPage(transaction, node->Key(), &header, 1);
  if (result != kVaultOk) return result;
  uint32_t owner = LoadLe32(header->buffer + kChainPreviousOffset);
  TxnReleasePage(transaction, header, kVaultOk);
  return ChainFree(transaction, kPageTypeRecordChain, owner, node->Key());
}

// A directory's entries, read once when its frame is pushed.
struct IndexedEntry {
  uint32_t header_page;
  uint32_t chain;
  uint32_t node_page;
};

struct Frame {
  ObjectNode* dir;
  std::vector<IndexedEntry> entries;
  size_t next = 0;
};

int CollectEntry(void* context, uint32_t node_page, const uint8_t* entry, uint32_t, uint8_t*) {
  try {
    static_cast<std::vector<IndexedEntry>*>(context)->push_back(
        {LoadLe32(entry + kDirEntryObjectOffset), LoadLe32(entry + kDirEntryChainOffset),
         node_page});
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
  return kVaultOk;
}

int ReadEntries(ObjectNode* dir, Transaction* transaction, std::vector<IndexedEntry>* entries) {
  uint32_t root = 0;
  uint32_t record_page = 0;
  int result = DirIndexRoot(dir, transaction, &root, &record_page);
  if (result != kVaultOk || root == 0) return result;
  return BtreeEnumerate(&dir->registry->index->tree, transaction, root, record_page, CollectEntry,
                        entries);
}

uint32_t References(ObjectNode* node) {
  PlatMutexGuard guard(&node->registry->mutex);
  return node->references;
}

// The walk both the delete and the closed check make: children before
// their parents, depth first, on an explicit stack.
class TreeWalk {
 public:
  TreeWalk(ObjectNode* root, Transaction* transaction, bool deleting)
      : root_(root), transaction_(transaction), deleting_(deleting) {}
  ~TreeWalk() {
    if (current_ != nullptr && current_ != root_) ObjectRelease(current_, 0, nullptr);
    for (Frame& frame : stack_)
      if (frame.dir != root_) ObjectRelease(frame.dir, 0, nullptr);
  }

  int Run(uint8_t recursive, uint8_t delete_root) {
    current_ = root_;
    bool look_for_children = true;
    for (;;) {
      int result = kVaultOk;
      if (current_ == nullptr) {
        result = NextEntry(&look_for_children);
      } else if (look_for_children) {
        bool has = false;
        result = ObjectHasChildren(current_, transaction_, &has);
        if (result == kVaultOk && has) result = Descend(recursive);
        look_for_children = has;
      } else {
        bool done = current_ == root_;
        result = Finish(delete_root);
        if (result != kVaultOk || done || stopped_) return result;
      }
      if (result != kVaultOk || stopped_) return result;
    }
  }

  bool stopped() const { return stopped_; }

 private:
  // Step 2: the next entry of the top directory, or the directory itself
  // once its entries are done.
  int NextEntry(bool* look_for_children) {
    Frame& top = stack_.back();
    if (top.next == top.entries.size()) {
      current_ = top.dir;
      on_stack_.erase(top.dir);
      stack_.pop_back();
      *look_for_children = false;
      return kVaultOk;
    }
    const IndexedEntry& entry = top.entries[top.next++];
    int result = ObjectRegistryGetObject(root_->registry, top.dir, entry.header_page, &current_);
    if (result != kVaultOk) return result;
    // An entry naming a directory on the way down would loop for ever.
    if (on_stack_.count(current_) != 0) {
      ObjectRelease(current_, 0, nullptr);
      current_ = nullptr;
      return kVaultCorrupted;
    }
    *look_for_children = true;
    if (!deleting_) return CheckClosed();
    if (entry.chain == 0) return kVaultOk;
    return ChainFree(transaction_, kPageTypeNameChain, entry.node_page, entry.chain);
  }

  int CheckClosed() {
    if (References(current_) < 2) return kVaultOk;
    stopped_ = true;
    return kVaultOk;
  }

  // Step 5: a directory with children gets a frame.
  int Descend(uint8_t recursive) {
    if (current_ == root_ && recursive == 0) return kVaultDirectoryNotEmpty;
    try {
      stack_.push_back({current_, {}, 0});
      on_stack_.insert(current_);
    } catch (const std::bad_alloc&) {
      return kVaultOutOfMemory;
    }
    ObjectNode* dir = current_;
    current_ = nullptr;
    return ReadEntries(dir, transaction_, &stack_.back().entries);
  }

  // Step 4: a node without children (left) is deleted, or released when
  // only checked.
  int Finish(uint8_t delete_root) {
    ObjectNode* node = current_;
    if (!deleting_) {
      current_ = nullptr;
      if (node != root_) ObjectRelease(node, 0, nullptr);
      return kVaultOk;
    }
    if (node == root_ && delete_root == 0) return EmptyRoot();
    if (References(node) >= 2) return kVaultSharingViolation;
    int result = ObjectFreeStorage(node, transaction_);
    if (result != kVaultOk) return result;
    current_ = nullptr;
    if (node != root_) ObjectRelease(node, 0, nullptr);
    return kVaultOk;
  }

  // A kept root ends empty and usable: its children are gone, so its index
  // and the record naming it go too.
  int EmptyRoot() {
    uint32_t root = 0;
    uint32_t record_page = 0;
    int result = DirIndexRoot(root_, transaction_, &root, &record_page);
    if (result != kVaultOk || root == 0) return result;
    result = BtreeFreeTree(&root_->registry->index->tree, transaction_, root, record_page);
    if (result == kVaultOk)
      result = ObjectDeleteRecord(root_, transaction_, kRecordDirectoryIndex, 0, kVaultOk);
    return result;
  }

  ObjectNode* root_;
  Transaction* transaction_;
  bool deleting_;
  bool stopped_ = false;
  ObjectNode* current_ = nullptr;
  std::vector<Frame> stack_;
  std::unordered_set<const ObjectNode*> on_stack_;
};

}  // namespace

int ObjectFreeStorage(ObjectNode* node, Transaction* transaction) {
  std::vector<Reference> references;
  int result = RecordIterate(node, transaction, 0, kRecordFirstReference, kRecordLastReference,
                             &references, CollectReference);
  for (size_t i = 0; i < references.size() && result == kVaultOk; ++i)
    result = FreeReference(node, transaction, references[i]);
  if (result == kVaultOk) result = FreeRecordChain(node, transaction);
  if (result != kVaultOk) return result;
  KeyCacheForget(node->registry, node->Key());
  ObjectRegistryRemoveNode(node->registry, node);
  return kVaultOk;
}

int ObjectDeleteTree(ObjectNode* root, Transaction* transaction, uint8_t recursive,
                     uint8_t delete_root) {
  TreeWalk walk(root, transaction, true);
  return walk.Run(recursive, delete_root);
}

int ObjectTreeCheckClosed(ObjectNode* root, Transaction* transaction, bool* closed) {
  TreeWalk walk(root, transaction, false);
  int result = walk.Run(1, 1);
  *closed = result == kVaultOk && !walk.stopped();
  return result;
}

int ObjectDeleteOnLastRelease(ObjectNode* node) {
  Transaction* transaction = nullptr;
  int result = TxnBegin(node->registry->manager, &transaction, 1);
  if (result != kVaultOk) return result;
  ObjectNode* parent = nullptr;
  {
    PlatMutexGuard guard(&node->registry->mutex);
    parent = node->parent;
  }
  if (parent != nullptr) ObjectLock(parent);
  ObjectLock(node);
  if (parent != nullptr) result = DirRemoveObjectEntries(parent, transaction, node->Key());
  if (result == kVaultOk) result = ObjectDeleteTree(node, transaction, 1, 1);
  ObjectUnlock(node);
  if (parent != nullptr) ObjectUnlock(parent);
  TxnFinish(transaction, &result);
  return result;
}

}  // namespace corvenna
