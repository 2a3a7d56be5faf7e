// SortedMap<K,V> and OwningMap<K,V>: key-ordered maps of one-word keys
// (integers, pointers) to values of at most one word.
//
// Entries are 16-byte heap nodes {key, value}, the key first so that a node
// pointer is also a pointer to its key, kept in a sorted OwningList of node
// pointers and found by binary search. A comparator given at construction
// receives the two node pointers; without one, keys compare in their own
// order (signed for signed integers, unsigned for pointers). A missing key
// reads as the map's zero default value.
//
// Ownership: when an entry leaves the map (Remove, RemoveAt, DeleteAt,
// Clear, the old key of RenameKey) its key and value pass through the
// virtual ReleaseKey and ReleaseItem. SortedMap owns nothing and must not be
// given hooks; OwningMap hands them to its key and value hooks, and maps that
// own their contents derive from OwningMap and override both. Add over an
// existing key overwrites the value in place: the old value is not released
// and the map keeps its stored key, so the caller still owns the key it
// passed. An OwningMap still holding entries when destroyed releases them
// through its hooks; a map deriving from it that overrides the release
// operations clears itself in its own destructor.
//
// Thread safety: a map built locked has one recursive mutex for
// itself and its node list. Add, IndexOf, Lookup, Get, GetC, Remove, RemoveAt,
// RenameKey and Clear take it; Count, KeyAt, ValueAt, FindIndex, AddUnlocked,
// DeleteAt and ClearUnlocked do not. Returned references point into a node
// (or at the default value) and stay valid until the entry leaves, so callers
// that look up and then use an entry hold the lock around both. Release
// operations and comparators run with the lock held.
#ifndef CORVENNA_FOUNDATION_CONTAINERS_SORTED_MAP_H_
#define CORVENNA_FOUNDATION_CONTAINERS_SORTED_MAP_H_

#include <cstdlib>
#include <type_traits>

#include "foundation/base/fatal.h"
#include "foundation/base/result_codes.h"
#include "foundation/containers/lockable.h"
#include "foundation/containers/threaded_list.h"

namespace corvenna {

template <typename K, typename V>
class SortedMap : public Lockable {
  static_assert(sizeof(K) <= 8 && sizeof(V) <= 8, "keys and values are at most one word");
  static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                "keys and values are plain values");

 public:
  struct Node {
    alignas(8) K key;
    alignas(8) V value;
  };
  static_assert(sizeof(Node) == 16);

  using Comparator = typename OwningList<Node*>::Comparator;
  using ReleaseHook = void (*)(void* context, void* item);

  // Results of Add and AddUnlocked, beside kOutOfMemory.
  static constexpr int kReplaced = 0;
  static constexpr int kAdded = 1;

  explicit SortedMap(bool locked = false, Comparator comparator = nullptr)
      : nodes_(false, comparator ? comparator : &CompareNodes) {
    if (locked) CreateLock();
    LockableGuard guard(*this);
    nodes_.SetSorted(true);
    nodes_.SetReleaseHook(this, &ReleaseEntryHook);
  }

  ~SortedMap() override {
    LockableGuard guard(*this);
    nodes_.Clear();
  }

  int64_t Count() const { return nodes_.Count(); }

  // Entries by index in key order; the index must lie inside the map.
  const K& KeyAt(int index) const { return nodes_.GetC(index)->key; }
  const K& GetKey(int index) const { return KeyAt(index); }
  V& ValueAt(int index) { return (*nodes_.Get(index))->value; }
  V& GetValue(int index) { return ValueAt(index); }

  // Index of the key, or -1.
  int FindIndex(const K& key) {
    Node probe{key, V{}};
    Node* probe_address = &probe;
    return nodes_.FindIndex(probe_address);
  }
  int FindKey(const K& key) { return FindIndex(key); }

  int IndexOf(const K& key) {
    LockableGuard guard(*this);
    return FindIndex(key);
  }

  // The key's value, or null when the key is missing.
  V* Get(const K& key) {
    LockableGuard guard(*this);
    int index = FindIndex(key);
    return index < 0 ? nullptr : &ValueAt(index);
  }

  // The key's value, or the zero default when the key is missing.
  const V& GetC(const K& key) {
    LockableGuard guard(*this);
    int index = FindIndex(key);
    return index < 0 ? default_value_ : ValueAt(index);
  }
  const V& Lookup(const K& key) { return GetC(key); }

  // kAdded for a new key, kReplaced when the key was present (its value is
  // overwritten unreleased), kOutOfMemory when no node could be stored (the
  // map is unchanged and the caller keeps key and value).
  int Add(const K& key, const V& value) {
    LockableGuard guard(*this);
    return AddUnlocked(key, value);
  }

  int AddUnlocked(const K& key, const V& value) {
    int index = FindIndex(key);
    if (index >= 0) {
      ValueAt(index) = value;
      return kReplaced;
    }
    return InsertNew(key, value);
  }

  // keepValue leaves the value with the caller: the entry's value is zeroed
  // before its release.
  void Remove(const K& key, bool keepValue) {
    LockableGuard guard(*this);
    int index = FindIndex(key);
    if (index >= 0) DeleteAt(index, keepValue);
  }

  void RemoveAt(int index, bool keepValue) {
    LockableGuard guard(*this);
    DeleteAt(index, keepValue);
  }

  // An index outside the map is ignored.
  void DeleteAt(int index, bool keepValue) {
    if (index < 0 || index >= Count()) return;
    if (keepValue) ValueAt(index) = V{};
    nodes_.DeleteAt(index);
  }

  void Clear() {
    LockableGuard guard(*this);
    ClearUnlocked();
  }
  void ClearUnlocked() { nodes_.Clear(); }

  // Moves the entry of oldKey to newKey, releasing the old key; 1 when done,
  // 0 when oldKey is missing or newKey present. The map takes over newKey.
  int RenameKey(const K& oldKey, const K& newKey) {
    LockableGuard guard(*this);
    if (FindIndex(newKey) >= 0) return 0;
    int index = FindIndex(oldKey);
    if (index < 0) return 0;
    // Taking one node out always leaves room for it, so reinserting cannot
    // fail for want of memory.
    Node* node = nodes_.TakeAway(index);
    ReleaseKey(node->key);
    node->key = newKey;
    int inserted = nodes_.InsertSorted(node);
    CORVENNA_ASSERT(inserted, "Renamed entry lost in SortedMap.RenameKey");
    return 1;
  }

  void SetKeyReleaseHook(void* context, ReleaseHook hook) {
    key_hook_context_ = context;
    key_hook_ = hook;
  }
  void SetValueReleaseHook(void* context, ReleaseHook hook) {
    value_hook_context_ = context;
    value_hook_ = hook;
  }

  static void ReleaseEntry(void* map, Node* node) {
    if (!node) return;
    SortedMap* self = static_cast<SortedMap*>(map);
    self->ReleaseKey(node->key);
    self->ReleaseItem(node->value);
    std::free(node);
  }

  static int CompareNodes(Node* const& a, Node* const& b) { return CompareKeys(a->key, b->key); }

  static int CompareKeys(const K& a, const K& b) { return CompareOrdered(a, b); }

 protected:
  virtual void ReleaseKey(const K& key) {
    CORVENNA_ASSERT(key_hook_ == nullptr,
                    "Key hook set on a map that releases nothing (SortedMap)");
  }
  virtual void ReleaseItem(const V& value) {
    CORVENNA_ASSERT(value_hook_ == nullptr,
                    "Value hook set on a map that releases nothing (SortedMap)");
  }

  ReleaseHook key_hook_ = nullptr;
  void* key_hook_context_ = nullptr;
  ReleaseHook value_hook_ = nullptr;
  void* value_hook_context_ = nullptr;

 private:
  static void ReleaseEntryHook(void* map, void* node) {
    ReleaseEntry(map, static_cast<Node*>(node));
  }

  int InsertNew(const K& key, const V& value) {
    Node* node = static_cast<Node*>(std::malloc(sizeof(Node)));
    if (!node) return kOutOfMemory;
    node->key = key;
    node->value = value;
    if (!nodes_.InsertSorted(node)) {
      std::free(node);
      return kOutOfMemory;
    }
    return kAdded;
  }

  OwningList<Node*> nodes_;
  V default_value_{};
};

// A map that hands released keys and values to its hooks (integers widened
// to pointer width).
template <typename K, typename V>
class OwningMap : public SortedMap<K, V> {
  using Base = SortedMap<K, V>;

 public:
  explicit OwningMap(bool locked = false, typename Base::Comparator comparator = nullptr)
      : Base(locked, comparator) {}

  ~OwningMap() override {
    LockableGuard guard(*this);
    this->ClearUnlocked();
  }

 protected:
  void ReleaseKey(const K& key) override {
    if (this->key_hook_) this->key_hook_(this->key_hook_context_, HookArgument(key));
  }
  void ReleaseItem(const V& value) override {
    if (this->value_hook_) this->value_hook_(this->value_hook_context_, HookArgument(value));
  }
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_CONTAINERS_SORTED_MAP_H_
