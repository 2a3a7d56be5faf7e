// CrashStorage: an in-memory storage back-end for vault tests that checks
// the storage contract, injects failures, holds operations, and produces the
// images a crash could leave behind.
//
// Use:
//   CrashStorage storage;                  // or CrashStorage(image) for an
//   storage.Install(context);              // existing vault's bytes
//   ... format, write, commit through the context ...
//   storage.ForEachCrashImage([&](const CrashImage& image) {
//     CrashStorage reopened(image.bytes);  // each image opens afresh
//     ...
//   });
//
// Contract checks: every call is checked against the context's page size
// (offsets whole pages, counts one page), reads stay inside the size, and
// no operation but create, open or close reaches a closed storage. A breach
// fails the running test (ADD_FAILURE) and the call returns -24.
//
// Durability model: a flush makes every earlier write and size change
// durable; a write with the write-through flag is durable when it returns;
// everything else since the last flush is volatile. A crash image for a cut
// after an operation holds the durable bytes plus any subset of the volatile
// writes landed in any order (a page written twice keeps any one of its
// versions), optionally one torn write of which only some 512-byte sectors
// landed; an unflushed size change lands or not, and grown space reads as
// zeros. Images are enumerated exhaustively when there are at most
// kExhaustiveImageLimit; otherwise they are sampled from a seed printed on
// the test log, set by CORVENNA_CRASH_SEED, with CORVENNA_CRASH_SAMPLES
// images (default 200) for a longer run.
//
// Every method is thread-safe; slots may run on several engine threads. The
// object must outlive the context's use of it.
#ifndef CORVENNA_TESTS_VAULT_SUPPORT_CRASH_STORAGE_H_
#define CORVENNA_TESTS_VAULT_SUPPORT_CRASH_STORAGE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vault/storage/vault_context.h"

namespace corvenna {

struct CrashImage {
  std::vector<uint8_t> bytes;
  std::string description;  // which writes landed, for failure messages
};

// For a crash matrix: `acked_at` holds the operation count when the run
// began and then when each commit returned; the result is how many commits
// had returned by operation `cut`, so an image cut there holds the state
// after that many commits or after the next one.
inline size_t AcknowledgedAt(const std::vector<size_t>& acked_at, size_t cut) {
  size_t acked = 0;
  while (acked + 1 < acked_at.size() && acked_at[acked + 1] <= cut) ++acked;
  return acked;
}

class CrashStorage {
 public:
  enum class Op { kAny, kCreate, kOpen, kClose, kFlush, kGetSize, kSetSize, kRead, kWrite };

  struct Record {
    explicit Record(Op kind, uint64_t at = 0) : op(kind), offset(at) {}
    Op op;
    uint64_t offset;  // write: offset; set size: the new size
    std::vector<uint8_t> bytes;
    bool write_through = false;
    int result = 0;
  };

  static constexpr size_t kExhaustiveImageLimit = 4096;
  static constexpr uint32_t kSectorSize = 512;

  // An empty storage that open refuses with ENOENT until create ran.
  CrashStorage() = default;
  // A storage holding a vault's bytes, as if created and closed earlier.
  explicit CrashStorage(std::vector<uint8_t> image);
  CrashStorage(const CrashStorage&) = delete;
  CrashStorage& operator=(const CrashStorage&) = delete;

  // Fills the context's table (storage mode 2); the release slot only
  // unhooks. The context's page size is read at every call.
  void Install(VaultContext* context);

  // Open reports the storage as read-only. Once opened read-only (so
  // reported, or asked for by the caller's byte) writes and size changes
  // return -17.
  void SetReadOnly(bool read_only);

  // The nth operation of the kind (kAny: of any kind), counted from this
  // call and starting at 1, returns code instead of running; with
  // persistent, so does every later one of the kind. Replaces an earlier
  // rule.
  void FailOperation(Op kind, int nth, int code, bool persistent);
  void ClearFailure();

  // The nth operation of the kind blocks before it runs until ReleaseHeld.
  void HoldOperation(Op kind, int nth);
  // Waits up to timeout_ms for a held operation; true when one is waiting.
  bool WaitUntilHeld(int timeout_ms);
  void ReleaseHeld();

  // Every operation in order, failed ones with their result.
  std::vector<Record> Records() const;
  size_t OperationCount() const;
  std::vector<uint8_t> Bytes() const;  // what a reader sees now
  std::vector<uint8_t> DurableBytes() const;

  // Every image a crash right after the first `cut` operations could leave
  // (default: now). Sampled images use one seed per call.
  void ForEachCrashImage(const std::function<void(const CrashImage&)>& visit) const;
  void ForEachCrashImageAt(size_t cut, const std::function<void(const CrashImage&)>& visit) const;
  // As ForEachCrashImageAt, building and visiting only the images whose
  // index (in the order above, from 0) select keeps; all when it is null.
  // Returns how many there are.
  size_t ForEachSelectedCrashImageAt(size_t cut, const std::function<bool(size_t index)>* select,
                                     const std::function<void(const CrashImage&)>& visit) const;
  size_t CrashImageCountAt(size_t cut) const;

 private:
  struct FailRule {
    Op kind = Op::kAny;
    int remaining = 0;  // operations of the kind before the failing one
    int code = 0;
    bool persistent = false;
    bool active = false;
    bool fired = false;
  };
  struct HoldRule {
    Op kind = Op::kAny;
    int remaining = 0;
    bool active = false;
    bool holding = false;
    bool released = false;
  };

  static CrashStorage* Self(void* handle) { return static_cast<CrashStorage*>(handle); }
  static int SlotCreate(void* handle, const char16_t* path, uint8_t overwrite);
  static int SlotOpen(void* handle, const char16_t* path, uint8_t* read_only);
  static int SlotClose(void* handle);
  static int SlotFlush(void* handle);
  static int SlotGetSize(void* handle, uint64_t* bytes);
  static int SlotSetSize(void* handle, uint64_t bytes);
  static int SlotRead(void* handle, uint64_t offset, void* buffer, uint32_t count);
  static int SlotWrite(void* handle, uint64_t offset, const void* buffer, uint32_t count,
                       uint8_t write_through);
  static void SlotRelease(VaultContext* context);

  // Runs the hold and failure rules for one operation; the guard is held.
  // Returns the injected code or 0.
  int Enter(std::unique_lock<std::mutex>& guard, Op op);
  bool Matches(Op rule, Op op) const { return rule == Op::kAny || rule == op; }
  bool Breach(bool broken, const std::string& what);
  bool CheckTransfer(Op op, uint64_t offset, uint32_t count);
  int Finish(Record record);

  mutable std::mutex mutex_;
  std::condition_variable held_changed_;
  VaultContext* context_ = nullptr;
  std::vector<uint8_t> initial_;
  std::vector<uint8_t> bytes_;
  bool exists_ = false;
  bool open_ = false;
  bool read_only_ = false;       // open reports read-only
  bool open_read_only_ = false;  // opened read-only: writes refuse
  FailRule fail_;
  HoldRule hold_;
  std::vector<Record> records_;
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_SUPPORT_CRASH_STORAGE_H_
