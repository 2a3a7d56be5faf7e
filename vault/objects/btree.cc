/*
 * Searches, walks and changes B-trees whose nodes are pages of a transaction. Entries sit in inner
 * nodes as well as in leaves. Insert and delete first run Descend, which records a Path of pages
 * and positions; InsertUpward or Rebalance then climbs that path, getting nodes again by page
 * number. HeldNode owns one page at a time and checks each node it gets against the descriptor,
 * the expected parent and the expected level. Code that moves an entry or child to another page
 * must also run the entry_placed hook and update the child's parent number. The caller keeps the
 * root number, so a new root is written back through root and flagged in root_changed.
 */
#include "vault/objects/btree.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "vault/storage/byte_order.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// No valid tree is this deep: even the smallest nodes (4 entries, so at
// least 3 children below the root) would need more pages than a vault has.
constexpr uint32_t kMaxDepth = 48;

// Entries start after room for max_entries + 1 child slots, however many are in use, so a changing
// count does not move them. With max_entries 4 the five slots take 20 bytes.
uint32_t EntriesOffset(const BTreeDescriptor* descriptor) {
  return kBTreeNodeChildrenOffset + (descriptor->max_entries + 1) * 4;
}

uint16_t CountOf(const uint8_t* bytes) {
  return LoadLe16(bytes + kBTreeNodeCountOffset);
}
uint16_t LevelOf(const uint8_t* bytes) {
  return LoadLe16(bytes + kBTreeNodeLevelOffset);
}
uint32_t ChildOf(const uint8_t* bytes, uint32_t slot) {
  return LoadLe32(bytes + kBTreeNodeChildrenOffset + 4 * slot);
}
uint32_t ParentOf(const uint8_t* bytes) {
  return LoadLe32(bytes + kPageParentOffset);
}

// The number every reference to a node uses, also while it is held as its
// transaction's shadow copy.
uint32_t NodeNumber(const PageDescriptor* page) {
  return page->home_page_number;
}

// Scratch memory whose Allocate reports failure as a status code instead of throwing. The bytes
// start uninitialised.
struct ByteBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  int Allocate(size_t size) {
    bytes.reset(new (std::nothrow) uint8_t[size]);
    return bytes ? kVaultOk : kVaultOutOfMemory;
  }
  uint8_t* get() const { return bytes.get(); }
};

// A node got or created through the transaction, released (and marked
// changed when it was made writable) when it goes out of scope.
class HeldNode {
 public:
  HeldNode(const BTreeDescriptor* descriptor, Transaction* transaction)
      : descriptor_(descriptor), transaction_(transaction) {}
  // A destructor cannot return the status of marking the page, so a caller that needs it has to
  // call Finish itself first.
  ~HeldNode() { Finish(); }
  // Copying is off because two holders of one page would release it twice. Ownership moves through
  // TakeFrom or Detach.
  HeldNode(const HeldNode&) = delete;
  HeldNode& operator=(const HeldNode&) = delete;

  // Finish empties this holder before the swap, so other ends up holding nothing and its
  // destructor does nothing. The changed flag travels with the page.
  void TakeFrom(HeldNode& other) {
    Finish();
    std::swap(page_, other.page_);
    std::swap(changed_, other.changed_);
  }

  // Any node held before is let go first, so one HeldNode can walk down or up a tree. The checks
  // run before the caller sees the node; later code relies on them, since a count above
  // max_entries would make entry() point past the page.
  int Get(uint32_t page_number, uint32_t expected_parent, uint16_t expected_level, uint8_t lock) {
    Finish();
    int result = TxnGetPage(transaction_, page_number, &page_, lock);
    if (result != kVaultOk) return result;
    result = BtreeCheckNode(transaction_->manager->diagnostics, descriptor_, page_, expected_parent,
                            expected_level);
    // A node that fails the check is given back with the error, so after a failed check held() is
    // false.
    if (result != kVaultOk) Drop(result);
    return result;
  }
  int Create(uint32_t parent, uint16_t level) {
    Finish();
    uint32_t number = 0;
    int result = BtreeCreateNode(descriptor_, transaction_, parent, level, &number, &page_);
    // A fresh node counts as changed from the start, so Finish marks it and MakeWritable has
    // nothing left to do.
    changed_ = result == kVaultOk;
    return result;
  }
  // Must succeed before the first write to a node that came from Get. The transaction receives
  // page_ by address and may put another descriptor there, so fetch pointers from bytes() or
  // entry() again afterwards. Repeated calls do nothing.
  int MakeWritable() {
    if (changed_) return kVaultOk;
    int result = TxnMakePageWritable(transaction_, &page_);
    changed_ = result == kVaultOk;
    return result;
  }
  // Lets the node go; a changed node is marked changed first.
  int Finish() {
    if (page_ == nullptr) return kVaultOk;
    // page_ and changed_ are cleared before the transaction is called, so a second Finish or the
    // destructor cannot hand the same page back again.
    PageDescriptor* page = std::exchange(page_, nullptr);
    if (std::exchange(changed_, false)) return TxnMarkPageChanged(transaction_, page, 1);
    TxnReleasePage(transaction_, page, kVaultOk);
    return kVaultOk;
  }
  // Unlike Finish, this does not mark the page changed; it passes the pending error along with the
  // release.
  void Drop(int pending) {
    if (page_ == nullptr) return;
    TxnReleasePage(transaction_, std::exchange(page_, nullptr), pending);
    changed_ = false;
  }
  // Gives the page itself up. Read number() and any child slots beforehand, because page_ is null
  // afterwards.
  int Free() {
    changed_ = false;
    return TxnFreePage(transaction_, std::exchange(page_, nullptr));
  }
  // Hands the page to the caller, who then has to release it. The changed flag is dropped, so this
  // suits a node that was just read.
  PageDescriptor* Detach() {
    changed_ = false;
    return std::exchange(page_, nullptr);
  }

  bool held() const { return page_ != nullptr; }
  PageDescriptor* page() const { return page_; }
  // This and the accessors below read through page_ without a null check, so a node must be held.
  uint8_t* bytes() const { return page_->buffer; }
  uint32_t number() const { return NodeNumber(page_); }
  uint16_t count() const { return CountOf(bytes()); }
  uint16_t level() const { return LevelOf(bytes()); }
  uint32_t child(uint32_t slot) const { return ChildOf(bytes(), slot); }
  // Index may equal count() when the caller is about to write a new entry there, as long as it
  // stays below max_entries.
  uint8_t* entry(uint32_t index) const {
    return bytes() + EntriesOffset(descriptor_) + index * descriptor_->entry_size;
  }
  void SetCount(uint32_t count) {
    StoreLe16(bytes() + kBTreeNodeCountOffset, static_cast<uint16_t>(count));
  }
  void SetChild(uint32_t slot, uint32_t page_number) {
    StoreLe32(bytes() + kBTreeNodeChildrenOffset + 4 * slot, page_number);
  }

 private:
  const BTreeDescriptor* descriptor_;
  Transaction* transaction_;
  PageDescriptor* page_ = nullptr;
  bool changed_ = false;
};

struct PathStep {
  uint32_t page;
  uint16_t position;  // the entry found, or the child slot descended into
};

// Root first, one step per level. Only the first depth steps are filled in, and whoever appends
// must test depth against kMaxDepth first, as the array has no room beyond it.
struct Path {
  PathStep steps[kMaxDepth];
  uint32_t depth = 0;
  // The step above names the parent, so a node got again on the way up passes the same parent
  // check as on the way down. The root has no step above it and uses the caller's root_parent.
  uint32_t ParentOfStep(uint32_t index, uint32_t root_parent) const {
    return index == 0 ? root_parent : steps[index - 1].page;
  }
};

int ReportTooDeep(Transaction* transaction, uint32_t page_number) {
  DiagnosticReport(transaction->manager->diagnostics, 0, kDiagnosticAreaBTreeNode,
                   kDiagnosticSiteBTreeLevel, page_number);
  return kVaultCorrupted;
}

// Tells the descriptor's owner which page an entry now lives on. It has to run after the entry
// bytes are in place, since the hook receives a pointer into the node. The hook is optional.
int Placed(const BTreeDescriptor* descriptor, Transaction* transaction, const HeldNode& node,
           uint32_t index) {
  if (descriptor->entry_placed == nullptr) return kVaultOk;
  return descriptor->entry_placed(transaction, descriptor, node.entry(index), node.number());
}

int PlacedFrom(const BTreeDescriptor* descriptor, Transaction* transaction, const HeldNode& node,
               uint32_t first) {
  int result = kVaultOk;
  for (uint32_t i = first; i < node.count() && result == kVaultOk; ++i) {
    result = Placed(descriptor, transaction, node, i);
  }
  return result;
}

// Zero stands for an empty child slot, as in every slot of a leaf, so there is no page to update.
int Reparent(Transaction* transaction, uint32_t child, uint32_t parent) {
  return child == 0 ? kVaultOk : TxnSetPageParent(transaction, child, parent);
}

int ReparentChildren(Transaction* transaction, const HeldNode& node, uint32_t first_slot) {
  if (node.level() == 0) return kVaultOk;
  int result = kVaultOk;
  // A node with count entries has count + 1 children, hence the <= here.
  for (uint32_t slot = first_slot; slot <= node.count() && result == kVaultOk; ++slot) {
    result = Reparent(transaction, node.child(slot), node.number());
  }
  return result;
}

// Makes room at position: entries from it and child slots after it move up.
void InsertRaw(const BTreeDescriptor* descriptor, HeldNode& node, uint32_t position,
               const uint8_t* entry, uint32_t left, uint32_t right) {
  // The node must be writable and not full. The entry must not point into this node, because the
  // shift below happens before it is copied.
  uint32_t count = node.count();
  uint32_t size = descriptor->entry_size;
  std::memmove(node.entry(position + 1), node.entry(position), (count - position) * size);
  uint8_t* children = node.bytes() + kBTreeNodeChildrenOffset;
  // Slot position itself is not shifted, as left overwrites it. With count 3 and position 1, slots
  // 2 and 3 move to 3 and 4, then left goes to 1 and right to 2.
  std::memmove(children + 4 * (position + 2), children + 4 * (position + 1),
               4 * (count - position));
  std::memcpy(node.entry(position), entry, size);
  node.SetChild(position, left);
  node.SetChild(position + 1, right);
  node.SetCount(count + 1);
}

// Removes entry index and child slot child_slot; later ones move down.
void RemoveRaw(const BTreeDescriptor* descriptor, HeldNode& node, uint32_t index,
               uint32_t child_slot) {
  // Expects count of at least 1 and child_slot equal to index or index + 1, the slots on either
  // side of the entry. Other slots would leave children beside the wrong entries.
  uint32_t count = node.count();
  uint32_t size = descriptor->entry_size;
  std::memmove(node.entry(index), node.entry(index + 1), (count - 1 - index) * size);
  std::memset(node.entry(count - 1), 0, size);
  uint8_t* children = node.bytes() + kBTreeNodeChildrenOffset;
  // With count 3 and child_slot 1, slots 2 and 3 move down to 1 and 2, and slot 3 is then cleared.
  std::memmove(children + 4 * child_slot, children + 4 * (child_slot + 1),
               4 * (count - child_slot));
  node.SetChild(count, 0);
  node.SetCount(count - 1);
}

// The node must be writable and have room. Left and right are reparented even where they already
// hung here, which is what connects both halves of a split to a new root.
int InsertIntoNode(const BTreeDescriptor* descriptor, Transaction* transaction, HeldNode& node,
                   uint32_t position, const uint8_t* entry, uint32_t left, uint32_t right) {
  InsertRaw(descriptor, node, position, entry, left, right);
  int result = Placed(descriptor, transaction, node, position);
  KeepFirstError(&result, Reparent(transaction, left, node.number()));
  KeepFirstError(&result, Reparent(transaction, right, node.number()));
  return result;
}

// Splits a full node around the entry that goes in at position: the n + 1
// entries are laid out in order, the first k = (n + 1) / 2 stay, entry k
// goes up as the median and the rest move to the fresh node.
int SplitNode(const BTreeDescriptor* descriptor, Transaction* transaction, HeldNode& old_node,
              HeldNode& fresh, uint32_t position, const uint8_t* entry, uint32_t left,
              uint32_t right, uint8_t* median) {
  // Example with n = 4: entries 10 20 30 40 and a new 25 at position 2 give k = 2, so 10 and 20
  // stay, 25 goes up, and 30 and 40 move to the fresh node. Both halves keep at least n / 2
  // entries, the minimum Rebalance works with.
  uint32_t n = descriptor->max_entries;
  uint32_t size = descriptor->entry_size;
  ByteBuffer entries;
  ByteBuffer children;
  // Both buffers are obtained before old_node is touched, so running out of memory leaves its
  // contents as they were.
  int result = entries.Allocate(size_t{n + 1} * size);
  if (result == kVaultOk) result = children.Allocate(size_t{n + 2} * 4);
  if (result != kVaultOk) return result;
  std::memcpy(entries.get(), old_node.entry(0), position * size);
  std::memcpy(entries.get() + position * size, entry, size);
  std::memcpy(entries.get() + (position + 1) * size, old_node.entry(position),
              (n - position) * size);
  // The slots hold numbers already decoded by child(), not page bytes, so they go back through
  // SetChild.
  auto* slots = reinterpret_cast<uint32_t*>(children.get());
  // Children after position shift by one to open a slot for right. With n = 4 and position 1,
  // children 0 and 1 keep their slots, 2 to 4 go to 3 to 5, and slots 1 and 2 are then set to left
  // and right.
  for (uint32_t i = 0; i <= n; ++i) slots[i < position + 1 ? i : i + 1] = old_node.child(i);
  slots[position] = left;
  slots[position + 1] = right;

  uint32_t k = (n + 1) / 2;
  // Clearing first leaves no stale entries or child numbers behind the k entries written back. The
  // old contents are already in the buffers.
  std::memset(old_node.entry(0), 0, size_t{n} * size);
  std::memset(old_node.bytes() + kBTreeNodeChildrenOffset, 0, 4 * (n + 1));
  std::memcpy(old_node.entry(0), entries.get(), k * size);
  for (uint32_t i = 0; i <= k; ++i) old_node.SetChild(i, slots[i]);
  old_node.SetCount(k);
  std::memcpy(median, entries.get() + k * size, size);
  std::memcpy(fresh.entry(0), entries.get() + (k + 1) * size, (n - k) * size);
  for (uint32_t i = k + 1; i <= n + 1; ++i) fresh.SetChild(i - k - 1, slots[i]);
  fresh.SetCount(n - k);

  // Entries that stay in old_node keep their page, so only the new one needs the hook here. If
  // position is k, the new entry is the median and is reported once it lands in a node above.
  if (position < k) result = Placed(descriptor, transaction, old_node, position);
  KeepFirstError(&result, PlacedFrom(descriptor, transaction, fresh, 0));
  KeepFirstError(&result, ReparentChildren(transaction, fresh, 0));
  // Slots 0 to k stay in old_node, so left belongs there when position <= k, and right, one slot
  // further, when position < k. Anything beyond was covered by the pass over the fresh node.
  if (position <= k) {
    KeepFirstError(&result, Reparent(transaction, left, old_node.number()));
    if (position < k) KeepFirstError(&result, Reparent(transaction, right, old_node.number()));
  }
  return result;
}

int GrowRoot(const BTreeDescriptor* descriptor, Transaction* transaction, uint32_t* root,
             uint32_t root_parent, uint8_t* root_changed, uint16_t level, const uint8_t* median,
             uint32_t left, uint32_t right) {
  // Runs after the old root was split. The tree gets one level taller, with the median as the
  // single entry of the new root and the two halves as its children.
  HeldNode new_root(descriptor, transaction);
  int result = new_root.Create(root_parent, static_cast<uint16_t>(level + 1));
  if (result != kVaultOk) return result;
  result = InsertIntoNode(descriptor, transaction, new_root, 0, median, left, right);
  *root = new_root.number();
  // The new root number was read just above because Finish lets the page go, after which number()
  // has nothing to read.
  if (root_changed != nullptr) *root_changed = 0xFF;
  KeepFirstError(&result, new_root.Finish());
  return result;
}

// Inserts entry at path's last node, splitting upward while nodes are full.
// node is that last node, held.
int InsertUpward(const BTreeDescriptor* descriptor, Transaction* transaction, Path& path,
                 HeldNode& node, uint32_t* root, uint32_t root_parent, uint8_t* root_changed,
                 const uint8_t* entry) {
  // Two buffers are needed because SplitNode reads the carried entry while it writes the median.
  // They trade places after each split, so each level up inserts the median of the level below.
  ByteBuffer carried;
  ByteBuffer median;
  int result = carried.Allocate(descriptor->entry_size);
  if (result == kVaultOk) result = median.Allocate(descriptor->entry_size);
  if (result != kVaultOk) return result;
  std::memcpy(carried.get(), entry, descriptor->entry_size);
  // The first node gets an entry without children. After a split, left and right name the two
  // halves and go to the parent together with the median.
  uint32_t left = 0;
  uint32_t right = 0;
  // The loop has no end condition of its own: it ends when a node has room, on an error, or at d
  // == 0 with a new root.
  for (uint32_t d = path.depth - 1;; --d) {
    uint32_t position = path.steps[d].position;
    result = node.MakeWritable();
    if (result != kVaultOk) return result;
    if (node.count() < descriptor->max_entries) {
      result = InsertIntoNode(descriptor, transaction, node, position, carried.get(), left, right);
      KeepFirstError(&result, node.Finish());
      return result;
    }
    HeldNode fresh(descriptor, transaction);
    // The sibling starts with the same parent number as the node being split. If the parent splits
    // too, or a new root is added, the reparenting done there corrects it.
    result = fresh.Create(ParentOf(node.bytes()), node.level());
    if (result != kVaultOk) return result;
    result = SplitNode(descriptor, transaction, node, fresh, position, carried.get(), left, right,
                       median.get());
    if (result != kVaultOk) return result;
    std::swap(carried.bytes, median.bytes);
    left = node.number();
    right = fresh.number();
    // Level and page numbers are read before the Finish calls below, which empty both holders.
    uint16_t level = node.level();
    result = fresh.Finish();
    KeepFirstError(&result, node.Finish());
    if (result != kVaultOk) return result;
    if (d == 0) {
      return GrowRoot(descriptor, transaction, root, root_parent, root_changed, level,
                      carried.get(), left, right);
    }
    // The recorded position in the parent is the slot that led down here, so it is also where the
    // median belongs.
    result = node.Get(path.steps[d - 1].page, path.ParentOfStep(d - 1, root_parent),
                      static_cast<uint16_t>(level + 1), 1);
    if (result != kVaultOk) return result;
  }
}

// If key is set, the search compares by key; otherwise it compares by entry and value. Auxiliary
// is passed on to either comparison.
struct SearchTarget {
  const void* key;
  const uint8_t* entry;
  uint32_t value;
  uintptr_t auxiliary;
};

// Descends from root toward target, recording the path; stops where the
// target is found or no child follows, with that node held.
int Descend(const BTreeDescriptor* descriptor, Transaction* transaction, uint8_t lock,
            uint32_t root, uint32_t root_parent, const SearchTarget& target, Path& path,
            HeldNode& node, uint8_t* found) {
  *found = 0;
  path.depth = 0;
  uint32_t page = root;
  uint32_t parent = root_parent;
  // The root's level is not known in advance, so it goes unchecked. Each lower node must be
  // exactly one level below its parent.
  uint16_t level = kBTreeAnyLevel;
  for (;;) {
    // Tested before the step is written, since a damaged page could claim a level far above what
    // the path can hold.
    if (path.depth == kMaxDepth) return ReportTooDeep(transaction, page);
    int result = node.Get(page, parent, level, lock);
    if (result != kVaultOk) return result;
    uint16_t position = 0;
    result = BtreeNodeSearch(descriptor, transaction, node.page(), target.key, target.entry,
                             target.value, target.auxiliary, &position, found);
    if (result != kVaultOk) return result;
    path.steps[path.depth++] = {page, position};
    // When nothing is found, position is where the target would be inserted in this last node.
    if (*found != 0 || node.level() == 0 || node.child(position) == 0) return kVaultOk;
    parent = node.number();
    level = static_cast<uint16_t>(node.level() - 1);
    page = node.child(position);
  }
}

// --- Delete ----------------------------------------------------------------

struct DeleteContext {
  const BTreeDescriptor* descriptor;
  Transaction* transaction;
  Path* path;
  uint32_t* root;
  uint32_t root_parent;
  uint8_t* root_changed;
  uint8_t free_empty_root;
};

void SetRootChanged(const DeleteContext& context, uint32_t new_root) {
  *context.root = new_root;
  if (context.root_changed != nullptr) *context.root_changed = 0xFF;
}

// Replaces entry position of node by its in-order successor and leaves the
// leaf it came from held in leaf, the path extended down to it.
int TakeSuccessor(const DeleteContext& context, HeldNode& node, uint32_t position, HeldNode& leaf) {
  Path& path = *context.path;
  // The descent goes right of the deleted entry, so the path must name slot position + 1.
  // Rebalance later uses that position to find the siblings.
  path.steps[path.depth - 1].position = static_cast<uint16_t>(position + 1);
  uint32_t page = node.child(position + 1);
  uint32_t parent = node.number();
  uint16_t level = static_cast<uint16_t>(node.level() - 1);
  for (;;) {
    if (path.depth == kMaxDepth) return ReportTooDeep(context.transaction, page);
    int result = leaf.Get(page, parent, level, 1);
    if (result != kVaultOk) return result;
    path.steps[path.depth++] = {page, 0};
    // The successor is the leftmost entry of the right subtree, so the walk follows slot 0 until
    // there is no child. Each added step therefore has position 0.
    if (leaf.level() == 0 || leaf.child(0) == 0) break;
    parent = leaf.number();
    level = static_cast<uint16_t>(leaf.level() - 1);
    page = leaf.child(0);
  }
  // Without this test, entry 0 of an empty leaf would be copied up as if it were a real successor.
  if (leaf.count() == 0) {
    DiagnosticReport(context.transaction->manager->diagnostics, 0, kDiagnosticAreaBTreeNode,
                     kDiagnosticSiteBTreeCount, leaf.number());
    return kVaultCorrupted;
  }
  int result = node.MakeWritable();
  if (result != kVaultOk) return result;
  std::memcpy(node.entry(position), leaf.entry(0), context.descriptor->entry_size);
  result = Placed(context.descriptor, context.transaction, node, position);
  // The node is let go here because Rebalance may have to get it again as a parent. The successor
  // is copied up before it is removed from the leaf.
  KeepFirstError(&result, node.Finish());
  if (result == kVaultOk) result = leaf.MakeWritable();
  // Slot 0 of the leaf is empty at this point, so dropping it with entry 0 loses no subtree.
  if (result == kVaultOk) RemoveRaw(context.descriptor, leaf, 0, 0);
  return result;
}

// Rotates one entry through the parent: the separator comes down to the front of node and the last
// entry of left replaces it. With left 10 20 30, separator 40 and node 50, the result is left 10
// 20, separator 30 and node 40 50.
int BorrowFromLeft(const DeleteContext& context, HeldNode& parent, HeldNode& left, HeldNode& node,
                   uint32_t slot) {
  int result = left.MakeWritable();
  if (result != kVaultOk) return result;
  uint32_t last = left.count() - 1u;
  // The last child of left holds what sorts between its last entry and the separator, so it
  // becomes the first child of node.
  uint32_t moved = left.child(last + 1);
  InsertRaw(context.descriptor, node, 0, parent.entry(slot - 1), moved, node.child(0));
  // The separator has to be copied into node before it is overwritten here.
  std::memcpy(parent.entry(slot - 1), left.entry(last), context.descriptor->entry_size);
  RemoveRaw(context.descriptor, left, last, last + 1);
  result = Placed(context.descriptor, context.transaction, node, 0);
  KeepFirstError(&result, Placed(context.descriptor, context.transaction, parent, slot - 1));
  KeepFirstError(&result, Reparent(context.transaction, moved, node.number()));
  return result;
}

// Mirror image of BorrowFromLeft: the separator is appended to node, the first entry of right
// takes its place, and the first child of right becomes the last child of node.
int BorrowFromRight(const DeleteContext& context, HeldNode& parent, HeldNode& node, HeldNode& right,
                    uint32_t slot) {
  int result = right.MakeWritable();
  if (result != kVaultOk) return result;
  uint32_t count = node.count();
  uint32_t moved = right.child(0);
  InsertRaw(context.descriptor, node, count, parent.entry(slot), node.child(count), moved);
  std::memcpy(parent.entry(slot), right.entry(0), context.descriptor->entry_size);
  RemoveRaw(context.descriptor, right, 0, 0);
  result = Placed(context.descriptor, context.transaction, node, count);
  KeepFirstError(&result, Placed(context.descriptor, context.transaction, parent, slot));
  KeepFirstError(&result, Reparent(context.transaction, moved, node.number()));
  return result;
}

// Pulls separator slot of parent and all of right into left; right is freed.
int Merge(const DeleteContext& context, HeldNode& parent, HeldNode& left, HeldNode& right,
          uint32_t slot) {
  int result = left.MakeWritable();
  if (result != kVaultOk) return result;
  uint32_t size = context.descriptor->entry_size;
  // The result fits because Rebalance merges a node below half with a sibling of at most half.
  // With max_entries 4, 1 + 1 + 2 entries exactly fill the node.
  uint32_t first = left.count();
  std::memcpy(left.entry(first), parent.entry(slot), size);
  std::memcpy(left.entry(first + 1), right.entry(0), size_t{right.count()} * size);
  for (uint32_t i = 0; i <= right.count(); ++i) left.SetChild(first + 1 + i, right.child(i));
  left.SetCount(first + 1 + right.count());
  // Removes the separator together with the slot after it, the one that pointed to right.
  RemoveRaw(context.descriptor, parent, slot, slot + 1);
  // The hook and the new parent number cover just what arrived: entries from first on and children
  // from first + 1 on. What left held before has not changed page.
  result = PlacedFrom(context.descriptor, context.transaction, left, first);
  KeepFirstError(&result, ReparentChildren(context.transaction, left, first + 1));
  KeepFirstError(&result, right.Free());
  return result;
}

// A root may stay below half full. It is freed only when it is an empty leaf and the caller asked
// for that; otherwise an empty root page remains and the root number does not change.
int ShrinkRoot(const DeleteContext& context, HeldNode& root) {
  if (root.count() != 0 || context.free_empty_root == 0 || root.level() != 0) {
    return root.Finish();
  }
  SetRootChanged(context, 0);
  return root.Free();
}

// Brings node (at path index d, held and writable) back to half full by
// borrowing from or merging with a sibling, going up after each merge.
int Rebalance(const DeleteContext& context, HeldNode& node, uint32_t d) {
  const BTreeDescriptor* descriptor = context.descriptor;
  Transaction* transaction = context.transaction;
  const Path& path = *context.path;
  uint32_t half = descriptor->max_entries / 2;
  HeldNode parent(descriptor, transaction);
  HeldNode left(descriptor, transaction);
  HeldNode right(descriptor, transaction);
  for (;; --d) {
    left.Finish();
    // The previous round may have left a right sibling held that was not merged. It must go, or
    // held() below would report it as a sibling at this level even when the node is the last
    // child.
    right.Finish();
    if (node.count() >= half) return node.Finish();
    if (d == 0) return ShrinkRoot(context, node);
    uint16_t level = static_cast<uint16_t>(node.level() + 1);
    int result =
        parent.Get(path.steps[d - 1].page, path.ParentOfStep(d - 1, context.root_parent), level, 1);
    if (result == kVaultOk) result = parent.MakeWritable();
    if (result != kVaultOk) return result;
    // Slot is where node hangs in the parent; its siblings are at slot - 1 and slot + 1.
    uint32_t slot = path.steps[d - 1].position;
    uint16_t sibling_level = node.level();
    if (slot > 0) result = left.Get(parent.child(slot - 1), parent.number(), sibling_level, 1);
    if (result != kVaultOk) return result;
    // A sibling lends only when it has more than half, so it still has at least half afterwards.
    if (left.held() && left.count() > half) {
      return BorrowFromLeft(context, parent, left, node, slot);
    }
    if (slot < parent.count()) {
      result = right.Get(parent.child(slot + 1), parent.number(), sibling_level, 1);
    }
    if (result != kVaultOk) return result;
    if (right.held() && right.count() > half) {
      return BorrowFromRight(context, parent, node, right, slot);
    }
    if (left.held()) {
      // Here node is the right-hand side, so Merge frees its page. TakeFrom then makes the merged
      // left sibling the current node.
      result = Merge(context, parent, left, node, slot - 1);
      node.TakeFrom(left);
    } else if (right.held()) {
      result = Merge(context, parent, node, right, slot);
    } else {
      return node.Finish();  // a lone child: nothing to balance with
    }
    if (result != kVaultOk) return result;
    // The root gave its last entry to the merge and has a single child left, so that child becomes
    // the root and the tree loses a level.
    if (d - 1 == 0 && parent.count() == 0) {
      // The new root takes over the parent number the old root had. It is held and writable here,
      // so the field is written directly.
      StoreLe32(node.bytes() + kPageParentOffset, context.root_parent);
      SetRootChanged(context, node.number());
      result = parent.Free();
      KeepFirstError(&result, node.Finish());
      return result;
    }
    // The parent has just lost an entry and may now be below half. It is already writable, as the
    // next round at d - 1 expects.
    node.TakeFrom(parent);
  }
}

// --- Walks -------------------------------------------------------------------

struct Walk {
  const BTreeDescriptor* descriptor;
  Transaction* transaction;
  BTreeEnumerateHook hook;
  void* context;
  uint8_t stop = 0;
};

int EnumerateSubtree(Walk& walk, uint32_t page, uint32_t parent, uint16_t level, uint32_t depth) {
  if (depth == kMaxDepth) return ReportTooDeep(walk.transaction, page);
  // Each level keeps its node held while its children are visited, so up to one page per level is
  // held at once.
  HeldNode node(walk.descriptor, walk.transaction);
  int result = node.Get(page, parent, level, 1);
  if (result != kVaultOk) return result;
  bool inner = node.level() > 0;
  // In a leaf this wraps around to 65535, but it is not used there because inner is false.
  uint16_t below = static_cast<uint16_t>(node.level() - 1);
  // Visits child i, then entry i, and after the last entry the one remaining child, which gives
  // the entries in sorted order.
  for (uint32_t i = 0; i <= node.count(); ++i) {
    if (inner && node.child(i) != 0) {
      result = EnumerateSubtree(walk, node.child(i), node.number(), below, depth + 1);
      if (result != kVaultOk || walk.stop != 0) return result;
    }
    if (i == node.count()) break;
    result = walk.hook(walk.context, node.number(), node.entry(i), i, &walk.stop);
    if (result != kVaultOk || walk.stop != 0) return result;
  }
  return kVaultOk;
}

int FreeSubtree(const BTreeDescriptor* descriptor, Transaction* transaction, uint32_t page,
                uint32_t parent, uint16_t level, uint32_t depth) {
  if (depth == kMaxDepth) return ReportTooDeep(transaction, page);
  HeldNode node(descriptor, transaction);
  int result = node.Get(page, parent, level, 1);
  if (result != kVaultOk) return result;
  if (node.level() > 0) {
    uint16_t below = static_cast<uint16_t>(node.level() - 1);
    // Children go first, since their numbers can be read only while this node still exists. If one
    // fails, this node is not freed, but subtrees already handled have been.
    for (uint32_t slot = 0; slot <= node.count() && result == kVaultOk; ++slot) {
      uint32_t child = node.child(slot);
      if (child != 0) {
        result = FreeSubtree(descriptor, transaction, child, node.number(), below, depth + 1);
      }
    }
  }
  if (result != kVaultOk) return result;
  return node.Free();
}

// The first entry after the target (or at it, with inclusive): each node on
// the way offers the entry right of where the target would go, and deeper
// offers are smaller, so the last offer wins.
int SeekNext(const BTreeDescriptor* descriptor, Transaction* transaction, uint8_t lock,
             uint32_t root, uint32_t root_parent, const SearchTarget* target, bool inclusive,
             uint8_t* out, uint32_t* node_page) {
  // Example: seeking past 20 in a root 20 40, the root offers 40 and the search enters the child
  // between them. If that child holds 25 30, its offer of 25 replaces 40.
  bool have = false;
  uint32_t page = root;
  uint32_t parent = root_parent;
  uint16_t level = kBTreeAnyLevel;
  HeldNode node(descriptor, transaction);
  for (uint32_t depth = 0; page != 0; ++depth) {
    if (depth == kMaxDepth) return ReportTooDeep(transaction, page);
    int result = node.Get(page, parent, level, lock);
    if (result != kVaultOk) return result;
    uint16_t position = 0;
    uint8_t found = 0;
    // Without a target position stays 0 at every level, which leads to the smallest entry of the
    // tree.
    if (target != nullptr) {
      result = BtreeNodeSearch(descriptor, transaction, node.page(), target->key, target->entry,
                               target->value, target->auxiliary, &position, &found);
      if (result != kVaultOk) return result;
    }
    if (found != 0 && inclusive) {
      std::memcpy(out, node.entry(position), descriptor->entry_size);
      *node_page = node.number();
      return kVaultOk;
    }
    // After an exact match the next entry lies right of it, so both the offer and the descent move
    // one slot on.
    uint32_t next = found != 0 ? position + 1u : position;
    if (next < node.count()) {
      std::memcpy(out, node.entry(next), descriptor->entry_size);
      *node_page = node.number();
      have = true;
    }
    if (node.level() == 0) break;
    parent = node.number();
    level = static_cast<uint16_t>(node.level() - 1);
    page = node.child(next);
  }
  // If no node made an offer, out has not been written.
  return have ? kVaultOk : kVaultNoMoreFiles;
}

}  // namespace

// Rounds the entry size up to use space that n entries would leave over, after 32 bytes and n + 1
// child slots. With a 4096-byte page and n = 8, (4096 - 32 - 36) / 8 gives 503. Entry sizes that
// allow too few entries are refused and left unchanged.
int BtreeCheckGeometry(uint32_t page_size, uint16_t* entry_size) {
  uint32_t n = BtreeMaxEntries(page_size, *entry_size);
  if (n < kBTreeMinimumEntries) return kVaultInvalidParameter;
  *entry_size = static_cast<uint16_t>((page_size - 32 - (n + 1) * 4) / n);
  return kVaultOk;
}

void BtreeDescInit(BTreeDescriptor* descriptor, uint16_t kind, uint32_t page_size,
                   uint16_t entry_size, void* owner, BTreeCompareKeyHook compare_key,
                   BTreeCompareEntryHook compare_entry, BTreeEntryPlacedHook entry_placed,
                   BTreeNodeCreatedHook node_created) {
  // Applies no minimum, unlike BtreeCheckGeometry. The entry size given here fixes the node layout
  // and is compared with the size stored in each node, so it must match the one the tree was
  // created with.
  descriptor->max_entries = BtreeMaxEntries(page_size, entry_size);
  descriptor->entry_size = entry_size;
  descriptor->node_kind = kind;
  descriptor->owner = owner;
  descriptor->compare_key = compare_key;
  descriptor->compare_entry = compare_entry;
  descriptor->entry_placed = entry_placed;
  descriptor->node_created = node_created;
}

int BtreeCreateNode(const BTreeDescriptor* descriptor, Transaction* transaction,
                    uint32_t parent_page, uint16_t level, uint32_t* page_number,
                    PageDescriptor** node) {
  PageDescriptor* page = nullptr;
  int result = TxnCreatePage(transaction, 0, &page, static_cast<uint8_t>(descriptor->node_kind),
                             kLockCreated);
  if (result != kVaultOk) return result;
  // Parent, level and entry size are stored at once because BtreeCheckNode compares them whenever
  // the node is got again.
  StoreLe32(page->buffer + kPageParentOffset, parent_page);
  StoreLe16(page->buffer + kBTreeNodeLevelOffset, level);
  StoreLe16(page->buffer + kBTreeNodeEntrySizeOffset, descriptor->entry_size);
  *page_number = NodeNumber(page);
  if (descriptor->node_created != nullptr) descriptor->node_created(descriptor, level);
  // With node set, the caller takes over the held page and must mark it changed. Without it, the
  // page is marked here and just its number goes back.
  if (node != nullptr) {
    *node = page;
    return kVaultOk;
  }
  return TxnMarkPageChanged(transaction, page, 1);
}

// Goes through all the checks even after one fails, so a damaged node gets a report for each
// mismatch. An expected_parent of 0 turns the parent check off, and kBTreeAnyLevel the level
// check.
int BtreeCheckNode(const DiagnosticSink* sink, const BTreeDescriptor* descriptor,
                   const PageDescriptor* node, uint32_t expected_parent, uint16_t expected_level) {
  const uint8_t* bytes = node->buffer;
  uint32_t number = NodeNumber(node);
  bool bad = false;
  auto report = [&](uint16_t site, uint32_t value) {
    DiagnosticReport(sink, 0, kDiagnosticAreaBTreeNode, site, value);
    bad = true;
  };
  if (expected_parent != 0 && ParentOf(bytes) != expected_parent) {
    report(kDiagnosticSiteBTreeParent, expected_parent);
  }
  // XOR leaves the differing bits, and the mask limits the comparison to the type bits of that
  // byte.
  if (((bytes[kPageTypeOffset] ^ descriptor->node_kind) & kPageTypeMask) != 0) {
    report(kDiagnosticSiteBTreeKind, number);
  }
  if (LoadLe16(bytes + kBTreeNodeEntrySizeOffset) != descriptor->entry_size) {
    report(kDiagnosticSiteBTreeEntrySize, number);
  }
  if (CountOf(bytes) > descriptor->max_entries) report(kDiagnosticSiteBTreeCount, number);
  if (expected_level != kBTreeAnyLevel && LevelOf(bytes) != expected_level) {
    report(kDiagnosticSiteBTreeLevel, number);
  }
  return bad ? kVaultCorrupted : kVaultOk;
}

int BtreeNodeSearch(const BTreeDescriptor* descriptor, Transaction* transaction,
                    const PageDescriptor* node, const void* key, const uint8_t* entry,
                    uint32_t value, uintptr_t auxiliary, uint16_t* position, uint8_t* found) {
  const uint8_t* entries = node->buffer + EntriesOffset(descriptor);
  uint32_t number = NodeNumber(node);
  // The bounds count from 1, so hi ends up as the zero-based result in both cases. With 10 20 30,
  // a search for 20 stops at mid = 2 with hi = 1, its index; a search for 25 ends with hi = 2, the
  // place to insert it.
  int lo = 1;
  int hi = CountOf(node->buffer);
  *found = 0;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const uint8_t* stored = entries + (mid - 1) * descriptor->entry_size;
    int32_t order = 0;
    int result = key != nullptr ? descriptor->compare_key(transaction, descriptor, key, stored,
                                                          number, auxiliary, &order)
                                : descriptor->compare_entry(transaction, descriptor, entry, value,
                                                            stored, number, auxiliary, &order);
    if (result != kVaultOk) return result;
    // The order is that of the target relative to the stored entry: negative means the target
    // sorts before it.
    if (order <= 0) {
      hi = mid - 1;
      if (order == 0) {
        *found = 0xFF;
        break;
      }
    } else {
      lo = mid + 1;
    }
  }
  *position = static_cast<uint16_t>(hi);
  return kVaultOk;
}

int BtreeFind(const BTreeDescriptor* descriptor, Transaction* transaction, uint8_t lock,
              uint32_t root, uint32_t root_parent, const void* key, const uint8_t* entry,
              uint32_t value, PageDescriptor** node, uint16_t* position, uint8_t* found,
              uintptr_t auxiliary) {
  *node = nullptr;
  *found = 0;
  *position = 0;
  // An empty tree is not an error: the result is kVaultOk with a null node and found at 0.
  if (root == 0) return kVaultOk;
  Path path;
  HeldNode held(descriptor, transaction);
  int result = Descend(descriptor, transaction, lock, root, root_parent,
                       {key, entry, value, auxiliary}, path, held, found);
  if (result != kVaultOk) return result;
  *position = path.steps[path.depth - 1].position;
  *node = held.Detach();
  return kVaultOk;
}

int BtreeStep(const BTreeDescriptor* descriptor, Transaction* transaction, uint8_t lock,
              uint32_t root, uint32_t root_parent, BTreeStepState* state, uint32_t* node_page,
              uintptr_t auxiliary) {
  if (root == 0) return kVaultNoMoreFiles;
  // The last entry is copied because SeekNext writes its offers into state->last_entry while it is
  // still comparing against the target further down.
  ByteBuffer last;
  int result = last.Allocate(descriptor->entry_size);
  if (result != kVaultOk) return result;
  std::memcpy(last.get(), state->last_entry, descriptor->entry_size);
  SearchTarget target{nullptr, last.get(), 0, auxiliary};
  // The position is kept as an entry value, not as a page and index, so stepping goes on correctly
  // after the tree has been changed, even if that entry was deleted.
  result = SeekNext(descriptor, transaction, lock, root, root_parent,
                    state->started != 0 ? &target : nullptr, false, state->last_entry, node_page);
  if (result == kVaultOk) state->started = 1;
  return result;
}

// Starts a walk at a key; BtreeStep can then continue from the same state. The key must not point
// into state->last_entry, which is overwritten during the search.
int BtreeFindAndStep(const BTreeDescriptor* descriptor, Transaction* transaction, uint8_t lock,
                     uint32_t root, uint32_t root_parent, const void* key, uint8_t skip_equal,
                     BTreeStepState* state, uint32_t* node_page, uintptr_t auxiliary) {
  if (root == 0) return kVaultNoMoreFiles;
  SearchTarget target{key, nullptr, 0, auxiliary};
  int result = SeekNext(descriptor, transaction, lock, root, root_parent, &target, skip_equal == 0,
                        state->last_entry, node_page);
  if (result == kVaultOk) state->started = 1;
  return result;
}

int BtreeEnumerate(const BTreeDescriptor* descriptor, Transaction* transaction, uint32_t root,
                   uint32_t root_parent, BTreeEnumerateHook hook, void* context) {
  if (root == 0) return kVaultOk;
  Walk walk{descriptor, transaction, hook, context};
  return EnumerateSubtree(walk, root, root_parent, kBTreeAnyLevel, 0);
}

int BtreeEnumerateNode(const BTreeDescriptor* descriptor, const PageDescriptor* node,
                       BTreeEnumerateHook hook, void* context) {
  uint32_t count = CountOf(node->buffer);
  // This node comes from the caller and has not passed through HeldNode::Get, so the count is
  // checked before it is used as a loop bound.
  if (count > descriptor->max_entries) return kVaultCorrupted;
  const uint8_t* entries = node->buffer + EntriesOffset(descriptor);
  uint8_t stop = 0;
  for (uint32_t i = 0; i < count && stop == 0; ++i) {
    int result = hook(context, NodeNumber(node), entries + i * descriptor->entry_size, i, &stop);
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

// Leaves the caller's root number as it is; it names a freed page after success.
int BtreeFreeTree(const BTreeDescriptor* descriptor, Transaction* transaction, uint32_t root,
                  uint32_t root_parent) {
  if (root == 0) return kVaultOk;
  return FreeSubtree(descriptor, transaction, root, root_parent, kBTreeAnyLevel, 0);
}

int BtreeInsert(const BTreeDescriptor* descriptor, Transaction* transaction, uint32_t* root,
                uint32_t root_parent, uint8_t* root_changed, const uint8_t* entry, uint32_t value,
                uintptr_t auxiliary) {
  if (root_changed != nullptr) *root_changed = 0;
  HeldNode node(descriptor, transaction);
  // The first entry creates the tree: a single leaf that serves as the root.
  if (*root == 0) {
    int result = node.Create(root_parent, 0);
    if (result != kVaultOk) return result;
    *root = node.number();
    if (root_changed != nullptr) *root_changed = 0xFF;
    result = InsertIntoNode(descriptor, transaction, node, 0, entry, 0, 0);
    KeepFirstError(&result, node.Finish());
    return result;
  }
  Path path;
  uint8_t found = 0;
  int result = Descend(descriptor, transaction, 1, *root, root_parent,
                       {nullptr, entry, value, auxiliary}, path, node, &found);
  if (result != kVaultOk) return result;
  // An equal entry is refused before anything is made writable, so the tree is unchanged.
  if (found != 0) return kVaultNameExists;
  return InsertUpward(descriptor, transaction, path, node, root, root_parent, root_changed, entry);
}

int BtreeDelete(const BTreeDescriptor* descriptor, Transaction* transaction, uint32_t* root,
                uint32_t root_parent, uint8_t* root_changed, uint8_t free_empty_root,
                const void* key, const uint8_t* entry, uint32_t value, uint8_t* removed,
                uint32_t* removed_from, uintptr_t auxiliary) {
  if (root_changed != nullptr) *root_changed = 0;
  if (*root == 0) return kVaultFileNotFound;
  Path path;
  HeldNode node(descriptor, transaction);
  uint8_t found = 0;
  int result = Descend(descriptor, transaction, 1, *root, root_parent,
                       {key, entry, value, auxiliary}, path, node, &found);
  if (result != kVaultOk) return result;
  if (found == 0) return kVaultFileNotFound;
  uint32_t position = path.steps[path.depth - 1].position;
  // Copied out now, as the entry's bytes are overwritten or cleared below.
  if (removed != nullptr) std::memcpy(removed, node.entry(position), descriptor->entry_size);
  if (removed_from != nullptr) *removed_from = node.number();
  DeleteContext context{descriptor,  transaction,  &path,          root,
                        root_parent, root_changed, free_empty_root};
  // An entry with a subtree to its right cannot simply be taken out, because that subtree would
  // lose its place. Its successor fills the gap and the removal happens in the leaf, where
  // rebalancing then starts.
  if (node.level() > 0 && node.child(position + 1) != 0) {
    HeldNode leaf(descriptor, transaction);
    result = TakeSuccessor(context, node, position, leaf);
    if (result != kVaultOk) return result;
    return Rebalance(context, leaf, path.depth - 1);
  }
  result = node.MakeWritable();
  if (result != kVaultOk) return result;
  // The slot after the entry is empty in this case, so removing it drops no subtree.
  RemoveRaw(descriptor, node, position, position + 1);
  return Rebalance(context, node, path.depth - 1);
}

}  // namespace corvenna
