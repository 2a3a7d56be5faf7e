/*
 * Stands in for a vault's storage in memory and works out what a crash could leave of it. The
 * static slots run as the context's storage functions: each takes the one mutex, passes the hold
 * and failure rules in Enter, changes the live bytes and appends a record through Finish. Crash
 * images come only from the initial bytes and that log: Replay splits the log at a cut into
 * durable bytes and pending changes, ChoicesOf groups the pending ones, and the two Visit
 * functions combine them into images that Build makes. Replay therefore has to mirror what the
 * slots do to the live bytes.
 */
#include "tests/vault/support/crash_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>

#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

using Guard = std::unique_lock<std::mutex>;

// A volatile change since the last flush, in the order it was made.
struct Pending {
  // Index of the record in the log. Build sorts by it and prints it, so "#7" in a description
  // names Records()[7].
  size_t sequence;
  bool is_size;
  uint64_t offset;  // write offset, or the new size
  // Points into the record list given to Replay, so that list must outlive every Pending. Null for
  // a size change.
  const std::vector<uint8_t>* bytes;
};

struct ReplayState {
  std::vector<uint8_t> durable;
  std::vector<Pending> pending;
};

// Grows the image with zeros when the write ends past it, so a write at 8192 into a 4096-byte
// image leaves zeros from 4096 to 8191.
void Apply(std::vector<uint8_t>& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
  if (image.size() < offset + bytes.size()) image.resize(offset + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<ptrdiff_t>(offset));
}

// Only the sectors whose bit is set in mask land.
void ApplyTorn(std::vector<uint8_t>& image, uint64_t offset, const std::vector<uint8_t>& bytes,
               uint64_t mask) {
  if (image.size() < offset + bytes.size()) image.resize(offset + bytes.size(), 0);
  for (size_t start = 0; start < bytes.size(); start += CrashStorage::kSectorSize) {
    if ((mask >> (start / CrashStorage::kSectorSize) & 1) == 0) continue;
    size_t end = std::min(bytes.size(), start + CrashStorage::kSectorSize);
    std::copy(bytes.begin() + static_cast<ptrdiff_t>(start),
              bytes.begin() + static_cast<ptrdiff_t>(end),
              image.begin() + static_cast<ptrdiff_t>(offset + start));
  }
}

// Without this, a crash image could land an older pending version over the newer bytes that are
// already durable. Pending size changes stay, because a write-through write does not settle them.
void DropSupersededWrites(std::vector<Pending>& pending, uint64_t offset) {
  std::erase_if(pending, [&](const Pending& p) { return !p.is_size && p.offset == offset; });
}

// Walks the first cut records with two images: current takes every successful change, durable only
// those a crash cannot undo. A cut beyond the log means the whole log.
ReplayState Replay(const std::vector<uint8_t>& initial,
                   const std::vector<CrashStorage::Record>& records, size_t cut) {
  using Op = CrashStorage::Op;
  ReplayState state{initial, {}};
  std::vector<uint8_t> current = initial;
  for (size_t i = 0; i < cut && i < records.size(); ++i) {
    const CrashStorage::Record& record = records[i];
    // A failed operation changed nothing, but it still takes up an index, so cuts and sequence
    // numbers count it.
    if (record.result != 0) continue;
    if (record.op == Op::kCreate) {
      // Creation counts as durable at once: neither the old content nor changes pending from
      // before it can show up in a later image.
      current.clear();
      state.durable.clear();
      state.pending.clear();
    } else if (record.op == Op::kFlush) {
      // Copies the whole current image, so size changes and writes become durable together and in
      // their final order.
      state.durable = current;
      state.pending.clear();
    } else if (record.op == Op::kSetSize) {
      current.resize(record.offset, 0);
      state.pending.push_back({i, true, record.offset, nullptr});
    } else if (record.op == Op::kWrite) {
      Apply(current, record.offset, record.bytes);
      if (record.write_through) {
        // A later durable write of the page hides every earlier version.
        DropSupersededWrites(state.pending, record.offset);
        Apply(state.durable, record.offset, record.bytes);
      } else {
        state.pending.push_back({i, false, record.offset, &record.bytes});
      }
    }
  }
  return state;
}

// The volatile writes grouped by page (offset), each group in write order,
// and the candidate sizes (the durable one first).
struct Choices {
  // The pointers lead into ReplayState::pending, so that vector must not change or go away while
  // the choices are in use.
  std::vector<std::vector<const Pending*>> slots;
  std::vector<uint64_t> sizes;
};

// With a durable size of 8192, a pending resize to 12288, two writes at 0 and one at 4096, this
// gives sizes {8192, 12288} and slots of two and one writes. Repeated sizes are kept as separate
// choices.
Choices ChoicesOf(const ReplayState& state) {
  Choices choices;
  choices.sizes.push_back(state.durable.size());
  std::map<uint64_t, size_t> slot_of_offset;
  for (const Pending& p : state.pending) {
    if (p.is_size) {
      choices.sizes.push_back(p.offset);
      continue;
    }
    auto [it, added] = slot_of_offset.try_emplace(p.offset, choices.slots.size());
    if (added) choices.slots.emplace_back();
    choices.slots[it->second].push_back(&p);
  }
  return choices;
}

struct Torn {
  const Pending* write = nullptr;
  uint64_t mask = 0;
};

// version[k] is 0 (nothing landed in slot k) or 1 + the index of the write
// that landed last.
CrashImage Build(const ReplayState& state, const Choices& choices, size_t size_choice,
                 const std::vector<size_t>& version, Torn torn) {
  CrashImage image;
  image.bytes = state.durable;
  // The size is applied before the writes, so a landed write beyond it grows the image again. The
  // description gives the chosen size, not the final length.
  image.bytes.resize(choices.sizes[size_choice], 0);
  image.description = "size " + std::to_string(choices.sizes[size_choice]) + ", landed:";
  std::vector<const Pending*> landed;
  for (size_t k = 0; k < choices.slots.size(); ++k) {
    if (version[k] != 0) landed.push_back(choices.slots[k][version[k] - 1]);
  }
  // Slots are in order of first appearance, not of time. Sorting by sequence lets the later write
  // win should two of them overlap.
  std::sort(landed.begin(), landed.end(),
            [](const Pending* a, const Pending* b) { return a->sequence < b->sequence; });
  for (const Pending* p : landed) {
    Apply(image.bytes, p->offset, *p->bytes);
    image.description += " #" + std::to_string(p->sequence);
  }
  // The torn write goes on last, over the version of its page chosen in version, so the sectors
  // missing from the mask keep that older content.
  if (torn.write != nullptr) {
    ApplyTorn(image.bytes, torn.write->offset, *torn.write->bytes, torn.mask);
    image.description +=
        ", torn #" + std::to_string(torn.write->sequence) + " sectors " + std::to_string(torn.mask);
  }
  return image;
}

// Hands each image to the visitor, building only those the selection
// keeps (all without one), and counts them.
struct Emitter {
  const std::function<void(const CrashImage&)>& visit;
  const std::function<bool(size_t)>* select;
  size_t index = 0;

  template <typename BuildImage>
  void operator()(BuildImage build) {
    // The builder runs only for a selected image, which keeps skipped ones cheap. The index
    // advances either way, so it names the same image whatever the selection, as long as the
    // sequence of images is the same.
    if (select == nullptr || (*select)(index)) visit(build());
    ++index;
  }
};

// Multiplies the sizes by one more than each slot's writes: two sizes and slots of one and two
// writes give 2 * 2 * 3 = 12. Torn images are not counted, so an exhaustive run may visit more
// than the limit.
size_t CountImages(const Choices& choices) {
  size_t count = choices.sizes.size();
  for (const auto& slot : choices.slots) {
    count *= slot.size() + 1;
    // Stopping here keeps the product from overflowing when many pages are pending; the caller
    // only needs to know that the limit is passed.
    if (count > CrashStorage::kExhaustiveImageLimit) return count;
  }
  return count;
}

// Counts like an odometer with slot 0 turning fastest. For slots of one and two writes the order
// is 00, 10, 01, 11, 02, 12; then all digits wrap to 0 and it returns false. With no slots it
// returns false at once.
bool NextVersion(std::vector<size_t>& version, const Choices& choices) {
  for (size_t k = 0; k < version.size(); ++k) {
    if (++version[k] <= choices.slots[k].size()) return true;
    version[k] = 0;
  }
  return false;
}

// Rounds up, so a short last sector counts: 4096 bytes are 8 sectors and 513 bytes are 2.
uint64_t SectorsOf(const Pending& p) {
  return (p.bytes->size() + CrashStorage::kSectorSize - 1) / CrashStorage::kSectorSize;
}

// Masks that keep some sectors but not all: the first only, all but the
// first, and every other one.
std::vector<uint64_t> TornMasks(uint64_t sectors) {
  // One sector cannot tear, and a mask has just 64 bits.
  if (sectors < 2 || sectors > 64) return {};
  // Shifting a 64-bit value by 64 is undefined, so 64 sectors need their own case. For 8 sectors
  // the masks become 1, 254 and 85.
  uint64_t all = sectors == 64 ? ~uint64_t{0} : (uint64_t{1} << sectors) - 1;
  std::vector<uint64_t> masks = {1, all & ~uint64_t{1}};
  // With two sectors this mask would be 1 again, a duplicate of the first.
  if (sectors > 2) masks.push_back(all & 0x5555555555555555ull);
  return masks;
}

void VisitExhaustive(const ReplayState& state, const Choices& choices, Emitter& visit) {
  for (size_t size_choice = 0; size_choice < choices.sizes.size(); ++size_choice) {
    std::vector<size_t> version(choices.slots.size(), 0);
    // The body runs before the first step, so the image where no write landed is visited too, even
    // when there are no slots.
    do {
      visit([&] { return Build(state, choices, size_choice, version, {}); });
    } while (NextVersion(version, choices));
  }
  // A torn write over the page's previous version, with every other volatile
  // write landed, and with none.
  size_t last_size = choices.sizes.size() - 1;
  for (size_t k = 0; k < choices.slots.size(); ++k) {
    for (size_t w = 0; w < choices.slots[k].size(); ++w) {
      const Pending* write = choices.slots[k][w];
      for (uint64_t mask : TornMasks(SectorsOf(*write))) {
        std::vector<size_t> others(choices.slots.size(), 0);
        // Versions count from 1, so w selects the write just before this one, or the durable
        // content when w is 0.
        others[k] = w;
        visit([&] { return Build(state, choices, 0, others, {write, mask}); });
        for (size_t j = 0; j < others.size(); ++j) {
          if (j != k) others[j] = choices.slots[j].size();
        }
        visit([&] { return Build(state, choices, last_size, others, {write, mask}); });
      }
    }
  }
}

// An unset or empty variable gives the fallback. Base 0 also accepts hexadecimal with 0x and reads
// a leading 0 as octal.
uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = getenv(name);
  return text != nullptr && *text != 0 ? strtoull(text, nullptr, 0) : fallback;
}

void VisitSampled(const ReplayState& state, const Choices& choices, Emitter& visit) {
  uint64_t seed = EnvNumber("CORVENNA_CRASH_SEED", std::random_device{}());
  uint64_t samples = EnvNumber("CORVENNA_CRASH_SAMPLES", 200);
  std::cout << "CrashStorage: " << samples << " sampled crash images, CORVENNA_CRASH_SEED=" << seed
            << std::endl;
  std::mt19937_64 random(seed);
  // Uniform in 0 to n - 1; n must be at least 1.
  auto below = [&](uint64_t n) {
    return std::uniform_int_distribution<uint64_t>(0, n - 1)(random);
  };
  // All random draws happen outside the lambda given to visit. Moving one inside would make the
  // sequence depend on which images are selected, and an index would no longer name the same image
  // for a given seed.
  for (uint64_t i = 0; i < samples; ++i) {
    std::vector<size_t> version(choices.slots.size());
    for (size_t k = 0; k < version.size(); ++k) version[k] = below(choices.slots[k].size() + 1);
    Torn torn;
    if (!choices.slots.empty() && below(4) == 0) {
      size_t k = below(choices.slots.size());
      size_t w = below(choices.slots[k].size());
      uint64_t sectors = SectorsOf(*choices.slots[k][w]);
      // Up to 63 keeps the shift below defined. Other sizes leave the drawn versions untorn.
      if (sectors >= 2 && sectors <= 63) {
        version[k] = w;  // the torn write lands over its page's previous version
        // Gives 1 to 2^sectors - 2, so at least one sector lands and at least one is missing: 1 to
        // 254 for 8 sectors.
        torn = {choices.slots[k][w], 1 + below((uint64_t{1} << sectors) - 2)};
      }
    }
    size_t size_choice = below(choices.sizes.size());
    visit([&] { return Build(state, choices, size_choice, version, torn); });
  }
}

}  // namespace

// Relies on initial_ being declared before bytes_: members are initialised in declaration order,
// so the copy is taken before the move empties image.
CrashStorage::CrashStorage(std::vector<uint8_t> image)
    : initial_(image), bytes_(std::move(image)), exists_(true) {}

void CrashStorage::Install(VaultContext* context) {
  Guard guard(mutex_);
  context_ = context;
  // Detaching comes before the table is filled, so it acts on the earlier storage and not on the
  // slots set below.
  StorageDetach(context);
  StorageFunctionTable& table = context->storage;
  table.handle = this;
  table.create = SlotCreate;
  table.open = SlotOpen;
  table.close = SlotClose;
  table.flush = SlotFlush;
  table.get_size = SlotGetSize;
  table.set_size = SlotSetSize;
  table.read = SlotRead;
  table.write = SlotWrite;
  table.release = SlotRelease;
  context->storage_mode = kStorageHooksOrMemory;
}

void CrashStorage::SetReadOnly(bool read_only) {
  Guard guard(mutex_);
  read_only_ = read_only;
}

void CrashStorage::FailOperation(Op kind, int nth, int code, bool persistent) {
  Guard guard(mutex_);
  // Stores how many matching operations still pass: nth 3 becomes 2.
  fail_ = FailRule{kind, nth - 1, code, persistent, true, false};
}

void CrashStorage::ClearFailure() {
  Guard guard(mutex_);
  fail_ = FailRule{};
}

void CrashStorage::HoldOperation(Op kind, int nth) {
  Guard guard(mutex_);
  hold_ = HoldRule{kind, nth - 1, true, false, false};
}

// Returns at once if an operation is already held, and false when the time runs out.
bool CrashStorage::WaitUntilHeld(int timeout_ms) {
  Guard guard(mutex_);
  return held_changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                [&] { return hold_.holding; });
}

void CrashStorage::ReleaseHeld() {
  Guard guard(mutex_);
  hold_.released = true;
  // Also cancels a hold that no operation has reached yet.
  hold_.active = false;
  held_changed_.notify_all();
}

std::vector<CrashStorage::Record> CrashStorage::Records() const {
  Guard guard(mutex_);
  return records_;
}

size_t CrashStorage::OperationCount() const {
  Guard guard(mutex_);
  return records_.size();
}

std::vector<uint8_t> CrashStorage::Bytes() const {
  Guard guard(mutex_);
  return bytes_;
}

std::vector<uint8_t> CrashStorage::DurableBytes() const {
  Guard guard(mutex_);
  // initial_ is set only at construction, and the log is replayed in full on each call.
  return Replay(initial_, records_, records_.size()).durable;
}

void CrashStorage::ForEachCrashImage(const std::function<void(const CrashImage&)>& visit) const {
  ForEachCrashImageAt(OperationCount(), visit);
}

void CrashStorage::ForEachCrashImageAt(size_t cut,
                                       const std::function<void(const CrashImage&)>& visit) const {
  ForEachSelectedCrashImageAt(cut, nullptr, visit);
}

size_t CrashStorage::ForEachSelectedCrashImageAt(
    size_t cut, const std::function<bool(size_t index)>* select,
    const std::function<void(const CrashImage&)>& visit) const {
  // Works on a copy of the log, so no lock is held while the visitor runs, and it may call back
  // into this storage.
  std::vector<Record> records = Records();
  ReplayState state = Replay(initial_, records, cut);
  Choices choices = ChoicesOf(state);
  Emitter emit{visit, select};
  if (CountImages(choices) <= kExhaustiveImageLimit) {
    VisitExhaustive(state, choices, emit);
  } else {
    VisitSampled(state, choices, emit);
  }
  return emit.index;
}

size_t CrashStorage::CrashImageCountAt(size_t cut) const {
  // Rejects every image, so the full sequence is counted but none is built.
  std::function<bool(size_t)> none = [](size_t) { return false; };
  return ForEachSelectedCrashImageAt(cut, &none, [](const CrashImage&) {});
}

// Every slot calls this with the mutex held and before it changes anything, so an injected failure
// leaves the bytes untouched.
int CrashStorage::Enter(Guard& guard, Op op) {
  if (hold_.active && Matches(hold_.kind, op)) {
    // Goes below zero after the hold, so later matching operations pass while one waits.
    if (hold_.remaining-- == 0) {
      hold_.holding = true;
      held_changed_.notify_all();
      // The wait gives up the mutex, so other operations can run and be recorded ahead of the held
      // one.
      held_changed_.wait(guard, [&] { return hold_.released; });
      hold_.holding = false;
    }
  }
  if (!fail_.active || !Matches(fail_.kind, op)) return 0;
  if (fail_.fired) return fail_.code;  // persistent
  // With nth 3, two calls find 2 and 1 and pass; the third finds 0 and fails. A rule that is not
  // persistent then turns itself off.
  if (fail_.remaining-- > 0) return 0;
  fail_.fired = true;
  fail_.active = fail_.persistent;
  return fail_.code;
}

// ADD_FAILURE does not stop the test, so callers use the returned value to leave early. They do so
// without a record, so a breach takes no place in the log and does not count towards a rule.
bool CrashStorage::Breach(bool broken, const std::string& what) {
  if (broken) ADD_FAILURE() << "storage contract breach: " << what;
  return broken;
}

bool CrashStorage::CheckTransfer(Op op, uint64_t offset, uint32_t count) {
  // After the release slot has run there is no context, and the initial page size applies.
  uint32_t page_size = context_ != nullptr ? context_->page_size : kVaultInitialPageSize;
  const char* name = op == Op::kRead ? "read" : "write";
  if (Breach(!open_, std::string(name) + " on a closed storage")) return false;
  if (Breach(offset % page_size != 0, std::string(name) + " at offset " + std::to_string(offset) +
                                          ", not a multiple of the page size " +
                                          std::to_string(page_size))) {
    return false;
  }
  if (Breach(count != page_size, std::string(name) + " of " + std::to_string(count) +
                                     " bytes, not one page of " + std::to_string(page_size))) {
    return false;
  }
  // Only reads are bound by the size. With 4096-byte pages and 8192 bytes, a read at 8192 is a
  // breach, while a write there grows the storage to 12288.
  return !Breach(
      op == Op::kRead && offset + count > bytes_.size(),
      "read at " + std::to_string(offset) + " past the size " + std::to_string(bytes_.size()));
}

int CrashStorage::Finish(Record record) {
  int result = record.result;
  // The log is in order of completion. The slots change the bytes and append under the same lock,
  // so replaying it repeats the changes in their real order.
  records_.push_back(std::move(record));
  return result;
}

int CrashStorage::SlotCreate(void* handle, const char16_t*, uint8_t overwrite) {
  CrashStorage* self = Self(handle);
  Guard guard(self->mutex_);
  Record record{Op::kCreate};
  record.result = self->Enter(guard, Op::kCreate);
  // An injected code takes precedence over the storage's own errors, here and in the other slots.
  if (record.result == 0 && self->exists_ && overwrite == 0) record.result = EEXIST;
  if (record.result == 0) {
    self->bytes_.clear();
    self->exists_ = true;
    self->open_ = true;
    self->open_read_only_ = false;
  }
  return self->Finish(std::move(record));
}

int CrashStorage::SlotOpen(void* handle, const char16_t*, uint8_t* read_only) {
  CrashStorage* self = Self(handle);
  Guard guard(self->mutex_);
  Record record{Op::kOpen};
  record.result = self->Enter(guard, Op::kOpen);
  if (record.result == 0 && !self->exists_) record.result = ENOENT;
  if (record.result == 0) {
    self->open_ = true;
    // The byte works both ways: a nonzero value from the caller asks for read-only, and the
    // storage may set it itself. It is left alone when the open fails.
    if (self->read_only_) *read_only = kReadOnlyStorage;
    self->open_read_only_ = *read_only != 0;
  }
  return self->Finish(std::move(record));
}

int CrashStorage::SlotClose(void* handle) {
  CrashStorage* self = Self(handle);
  Guard guard(self->mutex_);
  Record record{Op::kClose};
  record.result = self->Enter(guard, Op::kClose);
  // Closing does not flush, so pending changes stay volatile and DurableBytes lacks them.
  if (record.result == 0) self->open_ = false;
  return self->Finish(std::move(record));
}

int CrashStorage::SlotFlush(void* handle) {
  CrashStorage* self = Self(handle);
  Guard guard(self->mutex_);
  Record record{Op::kFlush};
  if (self->Breach(!self->open_, "flush on a closed storage")) return kVaultInvalidParameter;
  record.result = self->Enter(guard, Op::kFlush);
  return self->Finish(std::move(record));
}

int CrashStorage::SlotGetSize(void* handle, uint64_t* bytes) {
  CrashStorage* self = Self(handle);
  Guard guard(self->mutex_);
  *bytes = 0;
  if (self->Breach(!self->open_, "size query on a closed storage")) return kVaultInvalidParameter;
  Record record{Op::kGetSize};
  record.result = self->Enter(guard, Op::kGetSize);
  if (record.result == 0) *bytes = self->bytes_.size();
  return self->Finish(std::move(record));
}

int CrashStorage::SlotSetSize(void* handle, uint64_t bytes) {
  CrashStorage* self = Self(handle);
  Guard guard(self->mutex_);
  if (self->Breach(!self->open_, "size change on a closed storage")) return kVaultInvalidParameter;
  // The record's offset field carries the new size, which Replay reads back.
  Record record{Op::kSetSize, bytes};
  record.result = self->Enter(guard, Op::kSetSize);
  if (record.result == 0 && self->open_read_only_) record.result = kVaultReadOnly;
  if (record.result == 0) self->bytes_.resize(bytes, 0);
  return self->Finish(std::move(record));
}

int CrashStorage::SlotRead(void* handle, uint64_t offset, void* buffer, uint32_t count) {
  CrashStorage* self = Self(handle);
  Guard guard(self->mutex_);
  if (!self->CheckTransfer(Op::kRead, offset, count)) return kVaultInvalidParameter;
  Record record{Op::kRead, offset};
  record.result = self->Enter(guard, Op::kRead);
  if (record.result == 0) memcpy(buffer, self->bytes_.data() + offset, count);
  return self->Finish(std::move(record));
}

int CrashStorage::SlotWrite(void* handle, uint64_t offset, const void* buffer, uint32_t count,
                            uint8_t write_through) {
  CrashStorage* self = Self(handle);
  Guard guard(self->mutex_);
  if (!self->CheckTransfer(Op::kWrite, offset, count)) return kVaultInvalidParameter;
  Record record{Op::kWrite, offset};
  record.write_through = write_through != 0;
  record.result = self->Enter(guard, Op::kWrite);
  if (record.result == 0 && self->open_read_only_) record.result = kVaultReadOnly;
  if (record.result == 0) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // The record needs its own copy, because Replay reads the bytes long after the caller's buffer
    // may have changed.
    record.bytes.assign(bytes, bytes + count);
    Apply(self->bytes_, offset, record.bytes);
  }
  return self->Finish(std::move(record));
}

void CrashStorage::SlotRelease(VaultContext* context) {
  CrashStorage* self = Self(context->storage.handle);
  Guard guard(self->mutex_);
  // Bytes, log and rules remain, so images can still be produced after the context has let go.
  self->context_ = nullptr;
}

}  // namespace corvenna
