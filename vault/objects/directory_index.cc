#include "vault/objects/directory_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "vault/objects/btree_pages.h"
#include "vault/objects/engine_diagnostics.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/no_throw.h"
#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/file_times.h"
#include "vault/storage/vault_path.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kEntryBytesBeyondName = 8;

// A name being looked up, inserted or removed. Without case_sensitive the
// compare ignores case entirely.
struct DirNameKey {
  const char16_t* units;
  uint32_t length;
  uint8_t case_sensitive;
};

static_assert(std::is_standard_layout_v<DirIndexDescriptor>);

const DirIndexDescriptor* IndexOf(const BTreeDescriptor* tree) {
  return reinterpret_cast<const DirIndexDescriptor*>(tree);
}

const DirIndexDescriptor* IndexOf(const ObjectNode* dir) {
  return dir->registry->index;
}

uint32_t ChainOf(const uint8_t* entry) {
  return LoadLe32(entry + kDirEntryChainOffset);
}

// The inline part of an entry as units: alignment inside a page is not
// guaranteed, so they are copied.
std::u16string InlineUnits(const DirIndexDescriptor* index, const uint8_t* entry) {
  std::u16string units(index->inline_units, u'\0');
  std::memcpy(units.data(), entry + kDirEntryNameOffset, 2 * size_t{index->inline_units});
  return units;
}

// The key's first n units, zero-padded as an entry stores them.
std::u16string InlineUnits(const DirIndexDescriptor* index, const DirNameKey& key) {
  std::u16string units(index->inline_units, u'\0');
  std::copy_n(key.units, std::min(key.length, index->inline_units), units.begin());
  return units;
}

int ReadChainUnits(Transaction* transaction, uint32_t owner, uint32_t first,
                   std::u16string* units) {
  std::vector<uint8_t> bytes;
  int result = ChainRead(transaction, kPageTypeNameChain, owner, first, &bytes, 0);
  if (result != kVaultOk) return result;
  units->resize(bytes.size() / 2);
  std::memcpy(units->data(), bytes.data(), units->size() * 2);
  return kVaultOk;
}

int CompareUnits(const std::u16string& a, const std::u16string& b, bool exact) {
  size_t common = std::min(a.size(), b.size());
  int order = PathCompareNames(a.data(), b.data(), common, exact);
  if (order != 0 || a.size() == b.size()) return order;
  return a.size() < b.size() ? -1 : 1;
}

int Sign(int value) {
  return (value > 0) - (value < 0);
}

// Whole names are ordered without case first, then exactly when asked:
// a name whose inline part equals another's without case must still sort
// by its continuation, or an insensitive search would miss it.
int CompareKeyWithEntry(Transaction* transaction, const DirIndexDescriptor* index,
                        const DirNameKey& key, const uint8_t* stored, uint32_t owner,
                        int32_t* order) {
  std::u16string key_inline = InlineUnits(index, key);
  std::u16string stored_inline = InlineUnits(index, stored);
  uint32_t n = index->inline_units;
  *order = Sign(PathCompareNames(key_inline.data(), stored_inline.data(), n, false));
  if (*order != 0) return kVaultOk;
  bool key_continues = key.length > n;
  bool stored_continues = ChainOf(stored) != 0;
  if (key_continues != stored_continues) {
    *order = key_continues ? 1 : -1;
    return kVaultOk;
  }
  std::u16string key_rest;
  std::u16string stored_rest;
  if (key_continues) {
    key_rest.assign(key.units + n, key.length - n);
    int result = ReadChainUnits(transaction, owner, ChainOf(stored), &stored_rest);
    if (result != kVaultOk) return result;
    *order = Sign(CompareUnits(key_rest, stored_rest, false));
  }
  if (*order != 0 || key.case_sensitive == 0) return kVaultOk;
  *order = Sign(PathCompareNames(key_inline.data(), stored_inline.data(), n, true));
  if (*order == 0 && key_continues) *order = Sign(CompareUnits(key_rest, stored_rest, true));
  return kVaultOk;
}

int CompareKeyHook(Transaction* transaction, const BTreeDescriptor* tree, const void* key,
                   const uint8_t* stored, uint32_t node_page, uintptr_t, int32_t* result) {
  return NoThrow([&] {
    return CompareKeyWithEntry(transaction, IndexOf(tree), *static_cast<const DirNameKey*>(key),
                               stored, node_page, result);
  });
}

// Inserts pass the new name as auxiliary; an entry compared without one is
// a copy of a stored entry, whose chain names its own owner.
int CompareEntryHook(Transaction* transaction, const BTreeDescriptor* tree, const uint8_t* entry,
                     uint32_t value, const uint8_t* stored, uint32_t node_page, uintptr_t auxiliary,
                     int32_t* result);

int CompareEntryWithEntry(Transaction* transaction, const BTreeDescriptor* tree,
                          const uint8_t* entry, const uint8_t* stored, uint32_t node_page,
                          uintptr_t auxiliary, int32_t* result) {
  const DirIndexDescriptor* index = IndexOf(tree);
  if (auxiliary != 0) {
    return CompareKeyWithEntry(transaction, index, *reinterpret_cast<const DirNameKey*>(auxiliary),
                               stored, node_page, result);
  }
  if (std::memcmp(entry, stored, tree->entry_size) == 0) {
    *result = 0;
    return kVaultOk;
  }
  std::u16string name;
  int code = DirReadEntryName(transaction, index, entry, 0, &name);
  if (code != kVaultOk) return code;
  DirNameKey key{name.data(), static_cast<uint32_t>(name.size()), index->case_sensitive};
  return CompareKeyWithEntry(transaction, index, key, stored, node_page, result);
}

int CompareEntryHook(Transaction* transaction, const BTreeDescriptor* tree, const uint8_t* entry,
                     uint32_t, const uint8_t* stored, uint32_t node_page, uintptr_t auxiliary,
                     int32_t* result) {
  return NoThrow([&] {
    return CompareEntryWithEntry(transaction, tree, entry, stored, node_page, auxiliary, result);
  });
}

// The object's header page and the name chain follow the node that holds
// their entry.
int EntryPlacedHook(Transaction* transaction, const BTreeDescriptor*, const uint8_t* entry,
                    uint32_t node_page) {
  int result = TxnSetPageParent(transaction, LoadLe32(entry + kDirEntryObjectOffset), node_page);
  if (result == kVaultOk && ChainOf(entry) != 0)
    result = TxnSetPageParent(transaction, ChainOf(entry), node_page);
  return result;
}

uint16_t DefaultEntrySize(uint32_t page_size) {
  if (page_size <= 512) return 64;
  if (page_size <= 1024) return 72;
  if (page_size <= 2048) return 96;
  return 136;
}

uint8_t* EntryAt(const DirIndexDescriptor* index, PageDescriptor* node, uint16_t position) {
  return node->buffer + kBTreeNodeChildrenOffset + 4 * (size_t{index->tree.max_entries} + 1) +
         size_t{position} * index->tree.entry_size;
}

// Where the 0xF101 record lies: the root's parent.
struct IndexRoot {
  uint32_t root = 0;
  uint32_t record_page = 0;
};

int ReadIndexRoot(ObjectNode* dir, Transaction* transaction, IndexRoot* root) {
  uint8_t data[4] = {};
  bool found = false;
  int result = RecordReadUntouched(dir, transaction, kRecordDirectoryIndex, &found, data,
                                   &root->record_page);
  root->root = found ? LoadLe32(data) : 0;
  return result;
}

// After a change of the root: the record follows, or goes with the index.
int StoreIndexRoot(ObjectNode* dir, Transaction* transaction, uint32_t root) {
  if (root == 0) return ObjectDeleteRecord(dir, transaction, kRecordDirectoryIndex, 0, kVaultOk);
  return ObjectSetReferenceRecord(dir, transaction, kRecordDirectoryIndex, root);
}

int TouchDirectory(ObjectNode* dir, Transaction* transaction) {
  return ObjectUpdateTimes(dir, transaction, kDirDirectoryTimes, TicksNow());
}

// A stored entry found by name, copied out with the node it lives in.
struct FoundEntry {
  bool found = false;
  std::vector<uint8_t> entry;
  uint32_t node_page = 0;
};

int FindByKey(ObjectNode* dir, Transaction* transaction, const IndexRoot& root,
              const DirNameKey& key, FoundEntry* out) {
  out->found = false;
  if (root.root == 0) return kVaultOk;
  const DirIndexDescriptor* index = IndexOf(dir);
  PageDescriptor* node = nullptr;
  uint16_t position = 0;
  uint8_t found = 0;
  int result = BtreeFind(&index->tree, transaction, 1, root.root, root.record_page, &key, nullptr,
                         0, &node, &position, &found, 0);
  if (result != kVaultOk || node == nullptr) return result;
  if (found != 0) {
    const uint8_t* entry = EntryAt(index, node, position);
    result = NoThrow([&] {
      out->entry.assign(entry, entry + index->tree.entry_size);
      return kVaultOk;
    });
    out->node_page = node->home_page_number;
    out->found = result == kVaultOk;
  }
  TxnReleasePage(transaction, node, kVaultOk);
  return result;
}

// The vault's case rule: mode 1 exact, mode 0 without case, mode 2 exact
// first (when exact_first) and then without case.
int FindWithCaseRule(ObjectNode* dir, Transaction* transaction, const IndexRoot& root,
                     const char16_t* name, uint32_t length, bool exact_first, FoundEntry* out) {
  uint8_t mode = dir->registry->case_mode;
  DirNameKey key{name, length, static_cast<uint8_t>(mode == 1 ? 1 : 0)};
  if (mode == 2 && exact_first) {
    DirNameKey exact{name, length, 1};
    int result = FindByKey(dir, transaction, root, exact, out);
    if (result != kVaultOk || out->found) return result;
  }
  return FindByKey(dir, transaction, root, key, out);
}

int CheckName(const char16_t* name, uint32_t length) {
  if (name == nullptr || length == 0) return kVaultInvalidFileName;
  return std::find(name, name + length, u'\0') == name + length ? kVaultOk : kVaultInvalidFileName;
}

// An entry for header_page under name; the units beyond n go to a new chain
// (owner 0 until the entry is placed).
int BuildEntry(Transaction* transaction, const DirIndexDescriptor* index, uint32_t header_page,
               const char16_t* name, uint32_t length, std::vector<uint8_t>* entry) {
  entry->assign(index->tree.entry_size, 0);
  StoreLe32(entry->data() + kDirEntryObjectOffset, header_page);
  uint32_t n = index->inline_units;
  std::memcpy(entry->data() + kDirEntryNameOffset, name, 2 * size_t{std::min(length, n)});
  if (length <= n) return kVaultOk;
  uint32_t first = 0;
  uint8_t changed = 0;
  std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(name + n), 2 * size_t{length - n});
  int result =
      ChainWrite(transaction, kPageTypeNameChain, 0, &first, &changed, rest, 2, nullptr, nullptr);
  StoreLe32(entry->data() + kDirEntryChainOffset, first);
  return result;
}

// The owner a chain's first page names: for an entry copy whose node is
// not known.
int ChainOwner(Transaction* transaction, uint32_t first, uint32_t* owner) {
  PageDescriptor* page = nullptr;
  int result = TxnGetPage(transaction, first, &page, 1);
  if (result != kVaultOk) return result;
  *owner = LoadLe32(page->buffer + kChainPreviousOffset);
  TxnReleasePage(transaction, page, kVaultOk);
  return kVaultOk;
}

int FreeNameChain(Transaction* transaction, uint32_t first, uint32_t owner) {
  if (first == 0) return kVaultOk;
  int result = owner == 0 ? ChainOwner(transaction, first, &owner) : kVaultOk;
  if (result != kVaultOk) return result;
  return ChainFree(transaction, kPageTypeNameChain, owner, first);
}

int InsertEntry(ObjectNode* dir, Transaction* transaction, const std::vector<uint8_t>& entry,
                const DirNameKey& key) {
  IndexRoot root;
  int result = ReadIndexRoot(dir, transaction, &root);
  if (result != kVaultOk) return result;
  uint32_t parent = root.root == 0 ? dir->Key() : root.record_page;
  uint8_t changed = 0;
  result = BtreeInsert(&IndexOf(dir)->tree, transaction, &root.root, parent, &changed, entry.data(),
                       0, reinterpret_cast<uintptr_t>(&key));
  if (result == kVaultOk && changed != 0) result = StoreIndexRoot(dir, transaction, root.root);
  return result;
}

// Deletes the stored entry named stored (its own stored name).
int DeleteByStoredName(ObjectNode* dir, Transaction* transaction, IndexRoot* root,
                       const std::u16string& stored, uint8_t keep) {
  const DirIndexDescriptor* index = IndexOf(dir);
  DirNameKey key{stored.data(), static_cast<uint32_t>(stored.size()), index->case_sensitive};
  uint8_t changed = 0;
  int result = BtreeDelete(&index->tree, transaction, &root->root, root->record_page, &changed,
                           keep == 0 ? 1 : 0, &key, nullptr, 0, nullptr, nullptr, 0);
  if (result == kVaultOk && changed != 0) result = StoreIndexRoot(dir, transaction, root->root);
  return result;
}

int DeleteFound(ObjectNode* dir, Transaction* transaction, IndexRoot* root, const FoundEntry& found,
                uint8_t keep) {
  std::u16string stored;
  int result =
      DirReadEntryName(transaction, IndexOf(dir), found.entry.data(), found.node_page, &stored);
  if (result != kVaultOk) return result;
  return DeleteByStoredName(dir, transaction, root, stored, keep);
}

// Rollback of a parent switch: the node and its old parent are held until
// the transaction ends.
struct ParentSwitch {
  ObjectNode* node;
  ObjectNode* previous;
};

// Runs inside the commit or rollback: no delete on last release may start.
void EndParentSwitch(ParentSwitch* change) {
  ObjectReleaseWithoutDelete(change->node);
  if (change->previous != nullptr) ObjectReleaseWithoutDelete(change->previous);
  delete change;
}

int ParentSwitchCommitted(Transaction*, void* argument) {
  EndParentSwitch(static_cast<ParentSwitch*>(argument));
  return kVaultOk;
}

int ParentSwitchRolledBack(Transaction*, void* argument) {
  auto* change = static_cast<ParentSwitch*>(argument);
  ObjectNodeSetParent(change->node, change->previous);
  EndParentSwitch(change);
  return kVaultOk;
}

int SwitchParent(ObjectNode* node, ObjectNode* dir, Transaction* transaction) {
  ObjectNode* previous = node->parent;
  if (previous == dir) return kVaultOk;
  auto* change = new (std::nothrow) ParentSwitch{node, previous};
  if (change == nullptr) return kVaultOutOfMemory;
  ObjectAddRef(node);
  if (previous != nullptr) ObjectAddRef(previous);
  int result =
      TxnAddCompletionHandler(transaction, change, ParentSwitchCommitted, ParentSwitchRolledBack);
  if (result != kVaultOk) {
    EndParentSwitch(change);
    return result;
  }
  ObjectNodeSetParent(node, dir);
  return kVaultOk;
}

// A stored entry with the node holding it.
struct PlacedEntry {
  std::vector<uint8_t> entry;
  uint32_t node_page;
};

struct MatchContext {
  uint32_t header_page;
  uint16_t entry_size;
  std::vector<PlacedEntry>* matches;
};

int CollectMatch(void* context, uint32_t node_page, const uint8_t* entry, uint32_t, uint8_t*) {
  auto* match = static_cast<MatchContext*>(context);
  if (LoadLe32(entry + kDirEntryObjectOffset) != match->header_page) return kVaultOk;
  try {
    match->matches->push_back({{entry, entry + match->entry_size}, node_page});
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
  return kVaultOk;
}

}  // namespace

int DirIndexDescriptorInit(DirIndexDescriptor* descriptor, uint32_t page_size,
                           uint16_t inline_name_length, uint8_t case_mode, void* depth_owner,
                           BTreeNodeCreatedHook depth_hook) {
  uint32_t size = DefaultEntrySize(page_size);
  if (inline_name_length != 0) {
    if (inline_name_length <= 3) return kVaultInvalidParameter;
    size = 2 * uint32_t{inline_name_length} + kEntryBytesBeyondName;
    if (size > 0xFFFF) return kVaultInvalidParameter;
  }
  uint16_t entry_size = static_cast<uint16_t>(size);
  int result = BtreeCheckGeometry(page_size, &entry_size);
  if (result != kVaultOk) return result;
  BtreeDescInit(&descriptor->tree, kBTreePageType, page_size, entry_size, depth_owner,
                CompareKeyHook, CompareEntryHook, EntryPlacedHook, depth_hook);
  descriptor->inline_units = (entry_size - kEntryBytesBeyondName) / 2;
  descriptor->units_per_chain_page = (page_size - kChainPayloadOffset) / 2;
  descriptor->case_sensitive = case_mode != 0 ? 1 : 0;
  return kVaultOk;
}

int DirIndexRoot(ObjectNode* dir, Transaction* transaction, uint32_t* root, uint32_t* record_page) {
  IndexRoot found;
  int result = ReadIndexRoot(dir, transaction, &found);
  *root = found.root;
  if (record_page != nullptr) *record_page = found.record_page;
  return result;
}

int DirIndexStep(ObjectNode* dir, Transaction* transaction, const char16_t* name, uint32_t length,
                 bool inclusive, uint32_t* header_page, std::u16string* stored_name) {
  return NoThrow([&]() -> int {
    const DirIndexDescriptor* index = IndexOf(dir);
    IndexRoot root;
    int result = ReadIndexRoot(dir, transaction, &root);
    if (result != kVaultOk) return result;
    std::vector<uint8_t> entry(index->tree.entry_size);
    BTreeStepState state{entry.data(), 0};
    uint32_t node_page = 0;
    // The key, not the previous entry: that entry may be gone, and with it
    // the long-name chain an entry compare would read.
    DirNameKey key{name, length, index->case_sensitive};
    result = name == nullptr
                 ? BtreeStep(&index->tree, transaction, 1, root.root, root.record_page, &state,
                             &node_page, 0)
                 : BtreeFindAndStep(&index->tree, transaction, 1, root.root, root.record_page, &key,
                                    inclusive ? 0 : 1, &state, &node_page, 0);
    if (result != kVaultOk) return result;
    *header_page = LoadLe32(entry.data() + kDirEntryObjectOffset);
    return DirReadEntryName(transaction, index, entry.data(), node_page, stored_name);
  });
}

int ObjectHasChildren(ObjectNode* node, Transaction* transaction, bool* has) {
  {
    PlatMutexGuard guard(&node->registry->mutex);
    *has = node->children != 0;
  }
  if (*has) return kVaultOk;
  uint32_t root = 0;
  int result = DirIndexRoot(node, transaction, &root, nullptr);
  *has = root != 0;
  return result;
}

int DirReadEntryName(Transaction* transaction, const DirIndexDescriptor* descriptor,
                     const uint8_t* entry, uint32_t owner_page, std::u16string* name) {
  return NoThrow([&]() -> int {
    *name = InlineUnits(descriptor, entry);
    uint32_t chain = ChainOf(entry);
    if (chain == 0) {
      name->resize(std::find(name->begin(), name->end(), u'\0') - name->begin());
      return kVaultOk;
    }
    int result = owner_page == 0 ? ChainOwner(transaction, chain, &owner_page) : kVaultOk;
    std::u16string rest;
    if (result == kVaultOk) result = ReadChainUnits(transaction, owner_page, chain, &rest);
    if (result == kVaultOk) name->append(rest);
    return result;
  });
}

int DirContainsName(ObjectNode* dir, Transaction* transaction, const char16_t* name,
                    uint32_t length, bool* contains) {
  return NoThrow([&]() -> int {
    *contains = false;
    IndexRoot root;
    int result = ReadIndexRoot(dir, transaction, &root);
    FoundEntry found;
    if (result == kVaultOk)
      result = FindWithCaseRule(dir, transaction, root, name, length, false, &found);
    *contains = found.found;
    return result;
  });
}

int DirLookupObject(ObjectNode* dir, Transaction* transaction, const char16_t* name,
                    uint32_t length, uint32_t flags, int code_when_missing, ObjectNode** node,
                    std::u16string* stored_name) {
  return NoThrow([&]() -> int {
    *node = nullptr;
    IndexRoot root;
    int result = ReadIndexRoot(dir, transaction, &root);
    FoundEntry found;
    if (result == kVaultOk)
      result = FindWithCaseRule(dir, transaction, root, name, length,
                                (flags & kDirLookupExactFirst) != 0, &found);
    if (result != kVaultOk) return result;
    if (!found.found) return code_when_missing;
    if (stored_name != nullptr) {
      result = DirReadEntryName(transaction, IndexOf(dir), found.entry.data(), found.node_page,
                                stored_name);
      if (result != kVaultOk) return result;
    }
    return ObjectRegistryGetObject(dir->registry, dir,
                                   LoadLe32(found.entry.data() + kDirEntryObjectOffset), node);
  });
}

namespace {

// The existing object under the name, when open_existing asks for it and
// it has one of the attribute bits.
int OpenExisting(ObjectNode* dir, Transaction* transaction, const char16_t* name, uint32_t length,
                 uint32_t attributes, ObjectNode** node) {
  int result = DirLookupObject(dir, transaction, name, length, kDirLookupExactFirst,
                               kVaultNameExists, node, nullptr);
  if (result != kVaultOk) return result;
  uint32_t stored = 0;
  {
    ObjectLockGuard guard(*node);
    result = ObjectGetAttributes(*node, transaction, &stored);
  }
  if (result == kVaultOk && (stored & attributes) != 0) return kVaultOk;
  ObjectRelease(*node, 0, nullptr);
  *node = nullptr;
  return result != kVaultOk ? result : kVaultNameExists;
}

int LinkNewObject(ObjectNode* dir, Transaction* transaction, ObjectNode* child,
                  const char16_t* name, uint32_t length) {
  const DirIndexDescriptor* index = IndexOf(dir);
  std::vector<uint8_t> entry;
  int result = BuildEntry(transaction, index, child->Key(), name, length, &entry);
  DirNameKey key{name, length, index->case_sensitive};
  if (result == kVaultOk) result = InsertEntry(dir, transaction, entry, key);
  return result;
}

}  // namespace

int DirCreateEntry(ObjectNode* dir, Transaction* transaction, const char16_t* name, uint32_t length,
                   uint32_t attributes, uint32_t permissions, uint32_t uid, uint32_t gid,
                   uint8_t open_existing, ObjectNode** node, bool* created) {
  return NoThrow([&]() -> int {
    *node = nullptr;
    *created = false;
    int result = CheckName(name, length);
    if (result == kVaultOk) result = ObjectMarkDirty(dir, transaction);
    bool exists = false;
    if (result == kVaultOk) result = DirContainsName(dir, transaction, name, length, &exists);
    if (result != kVaultOk) return result;
    if (exists) {
      if (open_existing == 0) return kVaultNameExists;
      return OpenExisting(dir, transaction, name, length, attributes, node);
    }
    ObjectNode* child = nullptr;
    result = ObjectCreate(dir->registry, transaction, kPageTypeRecordChain, dir, attributes,
                          permissions, uid, gid, &child);
    if (result != kVaultOk) return result;
    result = LinkNewObject(dir, transaction, child, name, length);
    if (result == kVaultOk) result = TouchDirectory(dir, transaction);
    if (result != kVaultOk) {
      ObjectRegistryEvict(dir->registry, child);
      return result;
    }
    *node = child;
    *created = true;
    return kVaultOk;
  });
}

namespace {

// entry's name replaced by new_name: inline part rewritten, the chain (owned
// by owner_page) rewritten, freed or made.
int Rename(Transaction* transaction, const DirIndexDescriptor* index, std::vector<uint8_t>* entry,
           uint32_t owner_page, const char16_t* name, uint32_t length) {
  uint32_t n = index->inline_units;
  uint32_t chain = ChainOf(entry->data());
  std::memset(entry->data() + kDirEntryNameOffset, 0, entry->size() - kDirEntryNameOffset);
  std::memcpy(entry->data() + kDirEntryNameOffset, name, 2 * size_t{std::min(length, n)});
  int result = kVaultOk;
  if (chain != 0 && owner_page == 0) result = ChainOwner(transaction, chain, &owner_page);
  if (result != kVaultOk) return result;
  if (length <= n) {
    StoreLe32(entry->data() + kDirEntryChainOffset, 0);
    return FreeNameChain(transaction, chain, owner_page);
  }
  std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(name + n), 2 * size_t{length - n});
  uint8_t changed = 0;
  result = ChainWrite(transaction, kPageTypeNameChain, chain == 0 ? 0 : owner_page, &chain,
                      &changed, rest, 2, nullptr, nullptr);
  StoreLe32(entry->data() + kDirEntryChainOffset, chain);
  return result;
}

}  // namespace

int DirInsertEntry(ObjectNode* dir, Transaction* transaction, ObjectNode* node,
                   const uint8_t* entry, uint32_t entry_owner_page, const char16_t* new_name,
                   uint32_t length) {
  return NoThrow([&]() -> int {
    const DirIndexDescriptor* index = IndexOf(dir);
    std::vector<uint8_t> placed(entry, entry + index->tree.entry_size);
    StoreLe32(placed.data() + kDirEntryObjectOffset, node->Key());
    std::u16string name;
    int result = ObjectMarkDirty(dir, transaction);
    if (result == kVaultOk && new_name != nullptr) {
      result = CheckName(new_name, length);
      if (result == kVaultOk)
        result = Rename(transaction, index, &placed, entry_owner_page, new_name, length);
      if (result == kVaultOk) name.assign(new_name, length);
    } else if (result == kVaultOk) {
      result = DirReadEntryName(transaction, index, placed.data(), entry_owner_page, &name);
    }
    bool exists = false;
    uint32_t units = static_cast<uint32_t>(name.size());
    if (result == kVaultOk) result = DirContainsName(dir, transaction, name.data(), units, &exists);
    if (result == kVaultOk && exists) result = kVaultNameExists;
    DirNameKey key{name.data(), units, index->case_sensitive};
    if (result == kVaultOk) result = InsertEntry(dir, transaction, placed, key);
    if (result == kVaultOk) result = SwitchParent(node, dir, transaction);
    if (result == kVaultOk) result = TouchDirectory(dir, transaction);
    return result;
  });
}

int DirRemoveEntry(ObjectNode* dir, Transaction* transaction, const char16_t* name, uint32_t length,
                   uint32_t flags, ObjectNode** node, uint8_t* entry, uint32_t* entry_owner_page,
                   uint8_t keep) {
  return NoThrow([&]() -> int {
    if (node != nullptr) *node = nullptr;
    IndexRoot root;
    int result = ReadIndexRoot(dir, transaction, &root);
    if (result != kVaultOk) return result;
    if (root.root == 0) return kVaultFileNotFound;
    result = ObjectMarkDirty(dir, transaction);
    FoundEntry found;
    if (result == kVaultOk)
      result = FindWithCaseRule(dir, transaction, root, name, length, true, &found);
    if (result == kVaultOk && !found.found) result = kVaultFileNotFound;
    if (result == kVaultOk) result = DeleteFound(dir, transaction, &root, found, keep);
    if (result != kVaultOk) return result;
    (void)flags;
    if (entry != nullptr) {
      std::memcpy(entry, found.entry.data(), found.entry.size());
      if (entry_owner_page != nullptr) *entry_owner_page = found.node_page;
    } else {
      result = FreeNameChain(transaction, ChainOf(found.entry.data()), found.node_page);
    }
    if (result == kVaultOk) result = TouchDirectory(dir, transaction);
    if (result == kVaultOk && node != nullptr) {
      result = ObjectRegistryGetObject(dir->registry, dir,
                                       LoadLe32(found.entry.data() + kDirEntryObjectOffset), node);
    }
    return result;
  });
}

int DirRenameEntry(ObjectNode* dir, Transaction* transaction, const char16_t* old_name,
                   uint32_t old_length, const char16_t* new_name, uint32_t new_length) {
  return NoThrow([&]() -> int {
    std::vector<uint8_t> entry(IndexOf(dir)->tree.entry_size);
    uint32_t owner = 0;
    ObjectNode* node = nullptr;
    int result = CheckName(new_name, new_length);
    if (result == kVaultOk)
      result =
          DirRemoveEntry(dir, transaction, old_name, old_length, 0, &node, entry.data(), &owner, 1);
    if (result != kVaultOk) return result;
    result = DirInsertEntry(dir, transaction, node, entry.data(), owner, new_name, new_length);
    ObjectRelease(node, 0, nullptr);
    return result;
  });
}

int DirRemoveObjectEntries(ObjectNode* dir, Transaction* transaction, uint32_t header_page) {
  return NoThrow([&]() -> int {
    const DirIndexDescriptor* index = IndexOf(dir);
    IndexRoot root;
    int result = ReadIndexRoot(dir, transaction, &root);
    std::vector<PlacedEntry> matches;
    MatchContext context{header_page, index->tree.entry_size, &matches};
    if (result == kVaultOk && root.root != 0)
      result = BtreeEnumerate(&index->tree, transaction, root.root, root.record_page, CollectMatch,
                              &context);
    if (result == kVaultOk && matches.empty()) {
      DiagnosticReport(transaction->manager->diagnostics, 0, kDiagnosticAreaBTreeCollect,
                       kDiagnosticSiteBTreeCollect, header_page);
      result = kVaultCorrupted;
    }
    if (result == kVaultOk) result = ObjectMarkDirty(dir, transaction);
    // Names are read before any delete moves an entry away from its node.
    std::vector<std::u16string> names(matches.size());
    for (size_t i = 0; i < matches.size() && result == kVaultOk; ++i)
      result = DirReadEntryName(transaction, index, matches[i].entry.data(), matches[i].node_page,
                                &names[i]);
    for (size_t i = 0; i < matches.size() && result == kVaultOk; ++i)
      result = DeleteByStoredName(dir, transaction, &root, names[i], 0);
    // Merges may have moved later entries, so each chain names its own owner.
    for (size_t i = 0; i < matches.size() && result == kVaultOk; ++i)
      result = FreeNameChain(transaction, ChainOf(matches[i].entry.data()), 0);
    if (result == kVaultOk) result = TouchDirectory(dir, transaction);
    return result;
  });
}

}  // namespace corvenna
