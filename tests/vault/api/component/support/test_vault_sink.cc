/*
 * The sink plays the application behind a vault: it records each event the vault fires and answers
 * it by writing into the event's parameter slots. Storage events work on byte vectors held by name
 * in files, which outlive the handles in streams_, so a vault can be closed and opened again.
 * Events for encryption, hashing, key derivation and compression get simple, repeatable answers.
 * FireEvent is the single entry and runs under a recursive mutex; tests steer it through public
 * fields such as fail_event_id and read the recorded events back as copies.
 */
#include "tests/vault/api/component/support/test_vault_sink.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Each entry of params points at a slot's value, so the reference serves both to read an argument
// and to write an answer. Nothing checks T: it must be the type the event's schema gives for that
// slot.
template <typename T>
T& At(EventParams params, int slot) {
  return *static_cast<T*>(params[slot]);
}

// A keyed mixing function: not a hash to trust, but each output byte
// depends on every input byte, so a wrong password gives a wrong value.
void Mix(const uint8_t* password, int length, const uint8_t* salt, int saltLength, uint8_t seed,
         uint8_t* out, int outLength) {
  // The seed enters the starting state, so the password hash (seed 1) and the derived key (seed 2)
  // differ for the same password and salt.
  uint32_t state = 2166136261u ^ seed;
  auto step = [&state](uint8_t byte) { state = (state ^ byte) * 16777619u; };
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < length; ++i) step(password[i]);
    for (int i = 0; i < saltLength; ++i) step(salt[i]);
  }
  for (int i = 0; i < outLength; ++i) {
    // The index is mixed in before each output byte, so the state moves on and any outLength can
    // be filled; the byte is the top 8 bits of the state.
    step(static_cast<uint8_t>(i));
    out[i] = static_cast<uint8_t>(state >> 24);
  }
}

}  // namespace

// XORs data in place, so the same call with the same key and unit undoes itself. Key and unit
// repeat when they are shorter than the data and count as 0 when empty. The term i * 31 + 7 varies
// the mask by position and is cut to a byte: 7 for i = 0, 38 for i = 1, and 286 - 256 = 30 for i =
// 9.
void TestCipherTransform(const uint8_t* key, int keyLength, const uint8_t* unit, int unitLength,
                         uint8_t* data, int length) {
  for (int i = 0; i < length; ++i) {
    uint8_t k = keyLength > 0 ? key[i % keyLength] : 0;
    uint8_t u = unitLength > 0 ? unit[i % unitLength] : 0;
    data[i] ^= static_cast<uint8_t>(k ^ u ^ (i * 31 + 7));
  }
}

// Registers the sink with the vault. The vault must outlive the sink, because the destructor calls
// it again.
TestVaultSink::TestVaultSink(VaultObject& vault) : vault_(vault) {
  vault_.SetEventSink(this, nullptr);
}

// Detaches first, so the vault does not fire events into a destroyed sink.
TestVaultSink::~TestVaultSink() {
  vault_.SetEventSink(nullptr, nullptr);
}

// Returns copies made under the lock, so the caller can walk them while further events are
// recorded.
std::vector<RecordedVaultEvent> TestVaultSink::EventsOf(int id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<RecordedVaultEvent> found;
  for (const RecordedVaultEvent& event : events_)
    if (event.id == id) found.push_back(event);
  return found;
}

std::vector<int> TestVaultSink::EventIds() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<int> ids;
  for (const RecordedVaultEvent& event : events_) ids.push_back(event.id);
  return ids;
}

void TestVaultSink::ClearEvents() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  events_.clear();
}

// Slot 2 of the open event is the mode, the same slot that StorageOpen reads.
std::vector<int> TestVaultSink::StorageOpenModes() {
  std::vector<int> modes;
  for (const RecordedVaultEvent& event : EventsOf(kVaultEventStorageOpen))
    modes.push_back(static_cast<int>(event.values[2]));
  return modes;
}

// The order matters. The event is recorded first, so the record holds what the vault passed in and
// not the answer. A planned failure is therefore recorded too, but it is neither answered nor
// shown to on_event.
int TestVaultSink::FireEvent(const EventSchema& event, EventParams params) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Record(event, params);
  if (TakePlannedFailure(event.id)) {
    // The code goes to the vault as its event error and is also the return value.
    vault_.SetEventErrorAndCode(fail_event_code, "");
    return fail_event_code;
  }
  Answer(event.id, params);
  // Runs with the mutex held; since that is recursive, the callback may call EventsOf or cause
  // another event on the same thread.
  if (on_event) on_event(event.id);
  return 0;
}

// Each slot adds one element to values and one to texts, whatever its kind, so index i in either
// list is slot i of the event.
void TestVaultSink::Record(const EventSchema& event, EventParams params) {
  RecordedVaultEvent recorded{event.id, {}, {}};
  for (int i = 0; i < event.count; ++i) {
    int64_t value = 0;
    std::string text;
    switch (event.slots[i].kind) {
      case SlotKind::kInt:
        value = At<int>(params, i);
        break;
      case SlotKind::kInt64:
        value = At<int64_t>(params, i);
        break;
      case SlotKind::kText:
        // A null text is recorded as an empty one.
        if (At<char*>(params, i)) text = At<char*>(params, i);
        break;
      case SlotKind::kPointer:
        // Only the address is kept; the bytes behind it are not copied.
        value = reinterpret_cast<intptr_t>(At<void*>(params, i));
        break;
    }
    recorded.values.push_back(value);
    recorded.texts.push_back(text);
  }
  events_.push_back(std::move(recorded));
}

// An id of 0 means that no failure is planned. A match uses the plan up by resetting the id,
// unless fail_event_always is set.
bool TestVaultSink::TakePlannedFailure(int id) {
  if (fail_event_id == 0 || id != fail_event_id) return false;
  if (!fail_event_always) fail_event_id = 0;
  return true;
}

void TestVaultSink::Answer(int id, EventParams params) {
  switch (id) {
    case kVaultEventStorageOpen:
      return StorageOpen(params);
    case kVaultEventStorageClose:
      // Only the handle goes; the bytes stay in files for the next open.
      streams_.erase(At<int64_t>(params, 0));
      return;
    case kVaultEventStorageDelete:
      // Handles still open on this name stay in streams_, but Bytes gives null for them from now
      // on.
      files.erase(At<char*>(params, 0));
      return;
    case kVaultEventStorageFlush:
      // There is nothing to write out, so a flush only checks that the handle still leads to a
      // file.
      At<int>(params, 1) = Bytes(At<int64_t>(params, 0)) ? 0 : EBADF;
      return;
    case kVaultEventStorageGetFreeSpace:
      At<int64_t>(params, 2) = free_space;
      return;
    case kVaultEventStorageGetSize: {
      std::vector<uint8_t>* bytes = Bytes(At<int64_t>(params, 0));
      if (bytes) At<int64_t>(params, 1) = static_cast<int64_t>(bytes->size());
      At<int>(params, 2) = bytes ? 0 : EBADF;
      return;
    }
    case kVaultEventStorageSetSize: {
      std::vector<uint8_t>* bytes = Bytes(At<int64_t>(params, 0));
      // Growing fills the new part with zeros; shrinking drops the tail.
      if (bytes) bytes->resize(static_cast<size_t>(At<int64_t>(params, 1)), 0);
      At<int>(params, 2) = bytes ? 0 : EBADF;
      return;
    }
    case kVaultEventStorageRead:
      At<int>(params, 4) = StorageRead(At<int64_t>(params, 0), At<int64_t>(params, 1),
                                       At<void*>(params, 2), At<int>(params, 3));
      return;
    case kVaultEventStorageWrite:
      At<int>(params, 4) = StorageWrite(At<int64_t>(params, 0), At<int64_t>(params, 1),
                                        At<void*>(params, 2), At<int>(params, 3));
      return;
    case kVaultEventEncryptData:
    case kVaultEventDecryptData:
      // One transform serves both directions because it is its own inverse. It changes the data of
      // slots 6 and 7 in place.
      TestCipherTransform(At<uint8_t*>(params, 0), At<int>(params, 1), At<uint8_t*>(params, 2),
                          At<int>(params, 3), At<uint8_t*>(params, 6), At<int>(params, 7));
      return;
    case kVaultEventHashPassword:
    case kVaultEventDeriveKey:
      Mix(At<uint8_t*>(params, 0), At<int>(params, 1), At<uint8_t*>(params, 2), At<int>(params, 3),
          id == kVaultEventHashPassword ? 1 : 2, At<uint8_t*>(params, 4), At<int>(params, 5));
      return;
    case kVaultEventCompressData: {
      // Slot 3 is the room in the output buffer on the way in and the number of bytes produced on
      // the way out; it is rewritten only on success.
      uLongf length = static_cast<uLongf>(At<int>(params, 3));
      int z = compress2(At<Bytef*>(params, 2), &length, At<Bytef*>(params, 0),
                        static_cast<uLong>(At<int>(params, 1)), At<int>(params, 4));
      if (z == Z_OK) At<int>(params, 3) = static_cast<int>(length);
      At<int>(params, 5) = z == Z_OK ? 0 : kVaultBufferTooSmall;
      return;
    }
    case kVaultEventDecompressData: {
      // Slot 3 has the same double role as for compression.
      uLongf length = static_cast<uLongf>(At<int>(params, 3));
      int z = uncompress(At<Bytef*>(params, 2), &length, At<Bytef*>(params, 0),
                         static_cast<uLong>(At<int>(params, 1)));
      if (z == Z_OK) At<int>(params, 3) = static_cast<int>(length);
      At<int>(params, 4) = z == Z_OK ? 0 : kVaultDecompressionFailed;
      return;
    }
    case kVaultEventFilePasswordNeeded:
      return FilePasswordNeeded(params);
    case kVaultEventProgress:
      return Progress(params);
    case kVaultEventBeforeCopyItem: {
      std::string source = At<char*>(params, 0);
      const std::string& skip = skip_copy_item;
      // Matches by ending, so "b.txt" skips "/a/b.txt" as well as "/b.txt". The sizes are compared
      // first because the subtraction below would wrap for a source shorter than skip.
      if (!skip.empty() && source.size() >= skip.size() &&
          source.compare(source.size() - skip.size(), skip.size(), skip) == 0)
        At<int>(params, 4) = 1;
      return;
    }
    default:
      // Other events are only recorded, and their slots stay as the vault set them.
      return;
  }
}

void TestVaultSink::StorageOpen(EventParams params) {
  std::string name = At<char*>(params, 0);
  int mode = At<int>(params, 2);
  int& result = At<int>(params, 4);
  auto it = files.find(name);
  bool exists = it != files.end();
  // 0 a new storage, 1 a new one over an old, 2 an existing one, other
  // modes either.
  if ((mode == 0 && exists) || (mode == 2 && !exists)) {
    result = mode == 0 ? EEXIST : ENOENT;
    return;
  }
  // Mode 1 empties an old file; mode 0 gets here only when there is none.
  if (mode == 0 || mode == 1) files[name].clear();
  // In the other modes a missing file starts empty.
  if (!exists) files[name];
  // The file is there, but the handle slot stays as the vault passed it and no stream is
  // registered.
  if (open_gives_no_handle) return;
  int64_t handle = next_handle_++;
  streams_[handle] = {name, At<int>(params, 3) != 0};
  At<int64_t>(params, 1) = handle;
}

// Finds the file through the name kept for the handle, and gives null for an unknown or closed
// handle or a deleted file. The pointer leads into files, so it must not be kept past an erase.
std::vector<uint8_t>* TestVaultSink::Bytes(int64_t handle) {
  auto it = streams_.find(handle);
  if (it == streams_.end()) return nullptr;
  auto file = files.find(it->second.name);
  return file == files.end() ? nullptr : &file->second;
}

int TestVaultSink::StorageRead(int64_t handle, int64_t offset, void* buffer, int count) {
  std::vector<uint8_t>* bytes = Bytes(handle);
  if (!bytes || offset < 0 || count < 0) return EBADF;
  auto start = static_cast<size_t>(offset);
  // A read is done in full or not at all: 4096 bytes at offset 4096 of a 6000-byte file would end
  // at 8192, so it gives EIO and leaves the buffer alone.
  if (start + static_cast<size_t>(count) > bytes->size()) return EIO;
  memcpy(buffer, bytes->data() + start, static_cast<size_t>(count));
  return 0;
}

int TestVaultSink::StorageWrite(int64_t handle, int64_t offset, const void* buffer, int count) {
  std::vector<uint8_t>* bytes = Bytes(handle);
  // streams_[handle] is reached only when Bytes has found the handle, so the lookup cannot add an
  // entry.
  if (!bytes || offset < 0 || count < 0 || streams_[handle].read_only) return EBADF;
  // Counts the writes that still succeed. With 2, two writes pass and the third and all later ones
  // return write_error, as the count stays at 0; a negative value turns this off.
  if (write_failures_after == 0) return write_error;
  if (write_failures_after > 0) --write_failures_after;
  auto start = static_cast<size_t>(offset);
  // A write past the end grows the file and zero-fills the gap: 50 bytes at offset 200 of a
  // 100-byte file make it 250 long, with zeros from 100 to 199.
  if (bytes->size() < start + static_cast<size_t>(count))
    bytes->resize(start + static_cast<size_t>(count), 0);
  memcpy(bytes->data() + start, buffer, static_cast<size_t>(count));
  return 0;
}

void TestVaultSink::FilePasswordNeeded(EventParams params) {
  char* buffer = At<char*>(params, 1);
  int capacity = At<int>(params, 2);
  // A planned result refuses the request and leaves the password buffer untouched.
  if (file_password_result != 0) {
    At<int>(params, 4) = file_password_result;
    return;
  }
  // Normally the password is copied with its terminating null, cut to the capacity: "pw" takes 3
  // bytes. Setting file_password_bytes to 0 or more replaces that count, so 1 hands over only the
  // "p". The copy never reads past the password's null.
  int bytes = file_password_bytes >= 0
                  ? file_password_bytes
                  : std::min(capacity, static_cast<int>(file_password.size()) + 1);
  memcpy(buffer, file_password.data(), std::min<size_t>(bytes, file_password.size() + 1));
  // A negative value leaves the slot as the vault passed it.
  if (remember_seconds >= 0) At<int>(params, 3) = remember_seconds;
}

// From the chosen event on, each progress event asks the vault to stop: with 3 the first two pass,
// and the third and later ones set slot 5. A value of 0 stops at the first, a negative one never.
void TestVaultSink::Progress(EventParams params) {
  ++progress_seen_;
  if (stop_after_progress >= 0 && progress_seen_ >= stop_after_progress) At<int>(params, 5) = 1;
}

}  // namespace corvenna
