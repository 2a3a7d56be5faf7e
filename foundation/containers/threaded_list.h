// AbstractThreadedList<T>: the growable array behind every queue, table and
// map of the library, with OwningList<T> and PlainList<T> deciding what
// happens to an element the list drops.
//
// T is a plain value (pointer, integer, small plain record): elements move as
// raw bytes and the list never constructs, copies or destroys a T. What an
// element refers to belongs to the release operation: OwningList hands each
// dropped element to the hook set with SetReleaseHook, PlainList does nothing.
// TakeAway removes an element without releasing it.
//
// Sorted mode keeps the elements in ascending order with no two equal, by the
// comparator given at construction (it receives the two elements) or by T's own
// order (unsigned for pointers, signed for signed integers). Lookups are then
// binary searches; a duplicate added to a sorted list is dropped.
//
// Thread safety: a list built locked owns a recursive mutex that
// its modifying operations and IndexOf take; Count, Get and GetC read
// without it, so callers that need a stable view or a compound step
// bracket it with Lock and Unlock. Release hooks and comparators run with the
// lock held. TakeAway takes the lock too. An unlocked list is guarded by its
// owner.
//
// Insertions return 1 when the list holds the element afterwards (a sorted
// duplicate counts) and 0, with the list unchanged, when the index lies
// outside the list or the array could not grow. An index outside the list
// given to an accessor stops the process; removals with a bad index do
// nothing.
#ifndef CORVENNA_FOUNDATION_CONTAINERS_THREADED_LIST_H_
#define CORVENNA_FOUNDATION_CONTAINERS_THREADED_LIST_H_

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "foundation/base/fatal.h"
#include "foundation/base/owned_memory.h"
#include "foundation/containers/lockable.h"

namespace corvenna {

// 1, -1 or 0 as a is greater than, less than or equal to b in T's own order:
// pointers compare as unsigned addresses, integers by their signedness.
template <typename T>
int CompareOrdered(const T& a, const T& b) {
  if constexpr (std::is_pointer_v<T>) {
    return CompareOrdered(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
  } else if constexpr (requires { a < b; }) {
    return b < a ? 1 : (a < b ? -1 : 0);
  } else {
    CORVENNA_FATAL("A list of unordered elements needs a comparator");
  }
}

// How an element reaches a release hook: pointers as they are, integers
// widened to pointer width, records by address.
template <typename T>
void* HookArgument(const T& item) {
  if constexpr (std::is_pointer_v<T>)
    return const_cast<void*>(static_cast<const void*>(item));
  else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
    return reinterpret_cast<void*>(static_cast<intptr_t>(item));
  else
    return const_cast<T*>(&item);
}

template <typename T>
class AbstractThreadedList : public Lockable {
  static_assert(std::is_trivially_copyable_v<T>, "list elements move as raw bytes");

 public:
  // Negative, zero or positive as a is less than, equal to or greater than b.
  using Comparator = int (*)(const T& a, const T& b);
  using ReleaseHook = void (*)(void* context, void* item);

  ~AbstractThreadedList() override {
    Lock();
    ReleaseAll();
    Unlock();
  }

  int64_t Count() const { return count_; }
  int64_t Capacity() const { return capacity_; }
  bool IsSorted() const { return sorted_; }

  // Switching sorted mode on sorts the elements at once; switching it off
  // keeps their order.
  void SetSorted(bool sorted) {
    if (sorted == sorted_) return;
    sorted_ = sorted;
    if (sorted_) SortItems();
  }

  T* Get(int index) {
    CORVENNA_ASSERT(index >= 0, "Negative index in AbstractThreadedList.Get");
    CORVENNA_ASSERT(index < count_, "Index out of bounds in AbstractThreadedList.Get");
    return &items_[index];
  }

  const T& GetC(int index) const {
    CORVENNA_ASSERT(index >= 0, "Negative index in AbstractThreadedList.GetC");
    CORVENNA_ASSERT(index < count_, "Index out of bounds in AbstractThreadedList.GetC");
    return items_[index];
  }

  const T& operator[](int index) const { return GetC(index); }

  // Removes the element at index and returns it unreleased.
  T TakeAway(int index) {
    LockableGuard guard(*this);
    CORVENNA_ASSERT(index >= 0, "Negative index in AbstractThreadedList.TakeAway");
    CORVENNA_ASSERT(index < count_, "Index out of bounds in AbstractThreadedList.TakeAway");
    T item = items_[index];
    DeleteAt(index, false);
    return item;
  }

  int IndexOf(const T& item) {
    LockableGuard guard(*this);
    return FindIndex(item);
  }

  int Add(const T& item) {
    LockableGuard guard(*this);
    return sorted_ ? InsertSorted(item) : InsertAt(static_cast<int>(count_), item);
  }

  // In sorted mode the index is ignored and the element goes to its place.
  int Insert(int index, const T& item) {
    LockableGuard guard(*this);
    return sorted_ ? InsertSorted(item) : InsertAt(index, item);
  }

  void Remove(const T& item) {
    LockableGuard guard(*this);
    int index = FindIndex(item);
    if (index >= 0) DeleteAt(index);
  }

  void RemoveAt(int index) {
    LockableGuard guard(*this);
    DeleteAt(index);
  }

  void RemoveRange(int start, int n) {
    LockableGuard guard(*this);
    DeleteRange(start, n);
  }

  // Releases every element in index order and returns to the initial array.
  void Clear() {
    LockableGuard guard(*this);
    ReleaseAll();
    AllocateInitial();
  }

  void SetReleaseHook(void* context, ReleaseHook hook) {
    hook_context_ = context;
    release_hook_ = hook;
  }

  // The operations below take no lock; owners call them holding it.

  // Index of an element equal to item (the lowest such index when unsorted),
  // or -1.
  int FindIndex(const T& item) {
    if (!sorted_) {
      for (int i = 0; i < count_; ++i)
        if (CompareAt(item, i) == 0) return i;
      return -1;
    }
    int index = LowerBound(item);
    return index < count_ && CompareAt(item, index) == 0 ? index : -1;
  }

  int InsertAt(int index, const T& item) {
    if (index < 0 || index > count_) return 0;
    if (count_ == capacity_) return GrowAndInsert(index, item);
    std::memmove(&items_[index + 1], &items_[index], (count_ - index) * sizeof(T));
    std::memcpy(&items_[index], &item, sizeof(T));
    ++count_;
    return 1;
  }

  // Unsorted: appends. Sorted: inserts at the element's place, or does
  // nothing when an equal element is present.
  int InsertSorted(const T& item) {
    if (!sorted_) return InsertAt(static_cast<int>(count_), item);
    int index = LowerBound(item);
    if (index < count_ && CompareAt(item, index) == 0) return 1;
    return InsertAt(index, item);
  }

  void DeleteAt(int index, bool release = true) {
    if (index < 0 || index >= count_) return;
    if (release) ReleaseItem(items_[index]);
    std::memmove(&items_[index], &items_[index + 1], (count_ - index - 1) * sizeof(T));
    --count_;
    ShrinkIfSparse();
  }

  // Releases elements start..start+n-1 in index order and closes the gap; a
  // range outside the list is ignored.
  void DeleteRange(int start, int n) {
    if (start < 0 || n < 0 || start + static_cast<int64_t>(n) > count_) return;
    for (int i = start; i < start + n; ++i) ReleaseItem(items_[i]);
    std::memmove(&items_[start], &items_[start + n], (count_ - start - n) * sizeof(T));
    count_ -= n;
    ShrinkIfSparse();
  }

 protected:
  static constexpr int64_t kInitialCapacity = 20;

  AbstractThreadedList(bool locked, Comparator comparator) : comparator_(comparator) {
    if (locked) CreateLock();
    LockableGuard guard(*this);
    AllocateInitial();
  }

  // Disposes of an element the list drops. Lists without a release operation
  // must not be given a hook.
  virtual void ReleaseItem(const T& item) {
    CORVENNA_ASSERT(release_hook_ == nullptr,
                    "Release hook set on a list that releases nothing (AbstractThreadedList)");
  }

  ReleaseHook release_hook() const { return release_hook_; }
  void* hook_context() const { return hook_context_; }

  void ReleaseAll() {
    if (!items_) return;
    for (int64_t i = 0; i < count_; ++i) {
      ReleaseItem(items_[i]);
      std::memset(static_cast<void*>(&items_[i]), 0, sizeof(T));
    }
    count_ = 0;
    items_.reset();
    capacity_ = 0;
  }

 private:
  void AllocateInitial() {
    count_ = 0;
    items_.reset(static_cast<T*>(std::malloc(kInitialCapacity * sizeof(T))));
    capacity_ = items_ ? kInitialCapacity : 0;
  }

  int CompareValues(const T& a, const T& b) const {
    return comparator_ ? comparator_(a, b) : CompareOrdered(a, b);
  }

  int CompareAt(const T& value, int index) const { return CompareValues(value, GetC(index)); }

  // First index whose element is not less than item (count when none).
  int LowerBound(const T& item) {
    int lo = 0;
    int hi = static_cast<int>(count_);
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (CompareAt(item, mid) > 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  // Doubling while the array is small, then 256 slots at a time. Arrays are
  // replaced, never resized in place, so a failure leaves the list intact.
  int GrowAndInsert(int index, const T& item) {
    int64_t capacity = capacity_ <= 255 ? (count_ + 1) * 2 : count_ + 256;
    if (capacity > INT_MAX) return 0;
    Items items(static_cast<T*>(std::malloc(capacity * sizeof(T))));
    if (!items) return 0;
    if (items_) {
      std::memcpy(items.get(), items_.get(), index * sizeof(T));
      std::memcpy(&items[index + 1], &items_[index], (count_ - index) * sizeof(T));
    }
    std::memcpy(&items[index], &item, sizeof(T));
    items_ = std::move(items);
    capacity_ = capacity;
    ++count_;
    return 1;
  }

  // Below half use the array is replaced by one of count + 1 slots; when that
  // cannot be allocated the larger array is kept.
  void ShrinkIfSparse() {
    if (count_ >= capacity_ / 2) return;
    Items items(static_cast<T*>(std::malloc((count_ + 1) * sizeof(T))));
    if (!items) return;
    std::memcpy(items.get(), items_.get(), count_ * sizeof(T));
    items_ = std::move(items);
    capacity_ = count_ + 1;
  }

  // Stable, so equal neighbours keep their order.
  void SortItems() {
    LockableGuard guard(*this);
    std::stable_sort(items_.get(), items_.get() + count_,
                     [this](const T& a, const T& b) { return CompareValues(a, b) < 0; });
  }

  bool sorted_ = false;
  int64_t capacity_ = 0;
  int64_t count_ = 0;
  // From malloc: elements are raw bytes, never constructed.
  using Items = std::unique_ptr<T[], FreeDeleter>;
  Items items_;
  Comparator comparator_;
  ReleaseHook release_hook_ = nullptr;
  void* hook_context_ = nullptr;
};

// A list that hands each element it drops to its release hook: the element's
// value as the pointer argument (integers widened to pointer width, records
// by address). An owner that forgets to clear the list has it cleared, with
// the hook, when the list is destroyed.
template <typename T>
class OwningList : public AbstractThreadedList<T> {
  using Base = AbstractThreadedList<T>;

 public:
  explicit OwningList(bool locked = false, typename Base::Comparator comparator = nullptr)
      : Base(locked, comparator) {}

  ~OwningList() override {
    this->Lock();
    this->ReleaseAll();
    this->Unlock();
  }

 protected:
  void ReleaseItem(const T& item) override {
    typename Base::ReleaseHook hook = this->release_hook();
    if (hook) hook(this->hook_context(), HookArgument(item));
  }
};

// A list that drops elements without doing anything with them.
template <typename T>
class PlainList : public AbstractThreadedList<T> {
  using Base = AbstractThreadedList<T>;

 public:
  explicit PlainList(bool locked = false, typename Base::Comparator comparator = nullptr)
      : Base(locked, comparator) {}

 protected:
  void ReleaseItem(const T& item) override {}
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_CONTAINERS_THREADED_LIST_H_
