/*
 * Serves ReadData and WriteData events from one byte store per file ID, lets a script bend the
 * answers, and logs the calls. A call enters at EventFunction; Serve unpacks its slots, takes a
 * script step, waits if told to, moves the bytes through Transfer and appends the finished record.
 * One mutex guards the stores, script, log and hold counters, but it is not held while a call
 * sleeps, so calls can overlap. BackendHooks works from the other side, packing a hook's arguments
 * into the slots and raising the event.
 */
#include "tests/cache/support/fake_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace corvenna {

// One remote: in memory, or in a host file that every call reads and writes.
class FakeBackend::RemoteBytes {
 public:
  RemoteBytes() = default;
  // Without O_TRUNC the bytes already in the file stay, which is what lets a remote outlive the
  // process that wrote it. When the open fails, the failure is recorded and the object goes on as
  // a memory store.
  explicit RemoteBytes(const std::string& path)
      : descriptor_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (descriptor_ < 0) ADD_FAILURE() << "cannot open the remote file " << path;
  }
  ~RemoteBytes() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  // A copy would close the same descriptor a second time.
  RemoteBytes(const RemoteBytes&) = delete;
  RemoteBytes& operator=(const RemoteBytes&) = delete;

  int64_t Size() const {
    if (descriptor_ < 0) return static_cast<int64_t>(bytes_.size());
    struct stat info {};
    return fstat(descriptor_, &info) == 0 ? info.st_size : 0;
  }
  // Growth fills with zeros in both kinds of store, since vector::resize and ftruncate both do so.
  void Resize(int64_t size) {
    if (descriptor_ < 0) {
      bytes_.resize(static_cast<size_t>(size));
    } else if (ftruncate(descriptor_, size) != 0) {
      ADD_FAILURE() << "cannot resize a remote file";
    }
  }
  // Returns how many bytes were read (the remote may end first).
  int Read(int64_t position, void* buffer, int count) const {
    // With 100 bytes stored, a read of 16 at 90 gets 10, and one at 120 gets 0 because -20 is
    // clamped. The count must not be negative, as clamp needs ordered bounds; Serve sees to that.
    int available = static_cast<int>(std::clamp<int64_t>(Size() - position, 0, count));
    if (available == 0) return 0;
    if (descriptor_ < 0) {
      std::memcpy(buffer, bytes_.data() + position, available);
      return available;
    }
    ssize_t got = pread(descriptor_, buffer, available, position);
    return got < 0 ? 0 : static_cast<int>(got);
  }
  void Write(int64_t position, const void* buffer, int count) {
    // An empty write must not grow the store, even at a position past its end, and its pointer may
    // be null.
    if (count == 0) return;
    // A write beyond the end leaves a gap of zeros: 16 bytes at 110 in a store of 100 make it 126
    // long.
    if (Size() < position + count) Resize(position + count);
    if (descriptor_ < 0) {
      std::memcpy(bytes_.data() + position, buffer, count);
    } else if (pwrite(descriptor_, buffer, count, position) != count) {
      ADD_FAILURE() << "cannot write a remote file";
    }
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes(static_cast<size_t>(Size()));
    bytes.resize(Read(0, bytes.data(), static_cast<int>(bytes.size())));
    return bytes;
  }
  void Assign(const std::vector<uint8_t>& bytes) {
    // Emptying first removes the old tail when the new content is shorter.
    Resize(0);
    Write(0, bytes.data(), static_cast<int>(bytes.size()));
  }

 private:
  // A negative value marks the memory store, and each method chooses its branch by it.
  int descriptor_ = -1;
  std::vector<uint8_t> bytes_;
};

namespace {

// The -1 stands for a missing value further on: as a position it makes Serve move no bytes, as a
// size it makes Transfer leave the length alone.
int64_t SlotInt64OrFail(void** params, int k, const char* name) {
  if (params[k] == nullptr) {
    ADD_FAILURE() << "the " << name << " slot holds no address";
    return -1;
  }
  return Corvenna_SlotInt64(params, k);
}

// A call the cache should never make.
void CheckCall(const BackendCall& call, const void* buffer) {
  EXPECT_GE(call.count, 0) << "negative byte count to " << call.fileId;
  EXPECT_GE(call.position, 0) << "negative position to " << call.fileId;
  if (call.count > 0) {
    EXPECT_NE(buffer, nullptr) << "no buffer for " << call.count << " bytes";
  }
}

}  // namespace

FakeBackend::FakeBackend() = default;

FakeBackend::~FakeBackend() {
  ReleaseHeld();
}

int FakeBackend::EventFunction(void* user, int eventId, int paramCount, void** params,
                               int* byteCounts) {
  auto* backend = static_cast<FakeBackend*>(user);
  // Other events have their own parameter layout, so their slots are not read.
  if (eventId != kBackendEventReadData && eventId != kBackendEventWriteData) {
    return backend->LogOther(eventId);
  }
  EXPECT_EQ(paramCount, static_cast<int>(kBackendSlotCount));
  // There is one more byte count than there are parameters. For nine parameters this checks
  // indexes 0 to 9, and the next loop checks that slots 9 to 18 are null.
  for (int k = 0; k <= paramCount; ++k) EXPECT_EQ(byteCounts[k], 0) << "byte count " << k;
  for (int k = paramCount; k < 2 * paramCount + 1; ++k)
    EXPECT_EQ(params[k], nullptr) << "spare slot " << k;
  return backend->Serve(eventId, params);
}

int FakeBackend::LogOther(int eventId) {
  BackendCall call;
  call.event = eventId;
  call.thread = std::this_thread::get_id();
  call.started = call.ended = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> guard(mutex_);
  calls_.push_back(call);
  return 0;
}

int FakeBackend::Serve(int eventId, void** params) {
  BackendCall call;
  call.event = eventId;
  call.thread = std::this_thread::get_id();
  // Taken before any latency or hold, so waiting counts as part of the call when overlaps are
  // looked for.
  call.started = std::chrono::steady_clock::now();
  const char* fileId = Corvenna_SlotText(params, kSlotFileId);
  call.fileId = fileId ? fileId : "";
  call.size = SlotInt64OrFail(params, kSlotSize, "Size");
  call.position = SlotInt64OrFail(params, kSlotPosition, "Position");
  call.flags = Corvenna_SlotInt(params, kSlotFlags);
  call.count = Corvenna_SlotInt(params, kSlotCount);
  void* buffer = Corvenna_SlotPointer(params, kSlotBuffer);
  CheckCall(call, buffer);

  // Steps are handed out as calls arrive, before any waiting, so a slow call does not pass its
  // step to a later one.
  BackendStep step = TakeStep(eventId, call.fileId);
  if (step.latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.latencyMs));
  if (step.hold) Hold();
  if (step.returnCode == 0) {
    int count = step.shortCount >= 0 ? std::min(step.shortCount, call.count) : call.count;
    // A malformed call has already been reported by CheckCall; moving nothing keeps the copy away
    // from a bad address. Transfer still runs, so a write of 0 bytes still sets the remote's
    // length.
    if (call.count < 0 || call.position < 0 || (count > 0 && buffer == nullptr)) count = 0;
    Corvenna_SlotSetInt(params, kSlotDone, Transfer(eventId, call, buffer, count));
  }
  // An honest remote that ends inside the asked range says so, unless the
  // script chose the answer.
  int result = step.result;
  // A remote of 100 bytes asked for 16 at 90 delivers 10 and answers 0x81. The same 10 bytes
  // caused by a scripted shortCount keep result 0.
  if (eventId == kBackendEventReadData && result == 0 && step.returnCode == 0 &&
      step.shortCount < 0 && Corvenna_SlotInt(params, kSlotDone) < call.count)
    result = kReadResultEndOfFile;
  Corvenna_SlotSetInt(params, kSlotResult, result);

  // Read back from the slot, because with a non-zero return code nothing was stored there and the
  // caller's own value remains.
  call.done = Corvenna_SlotInt(params, kSlotDone);
  call.result = result;
  call.returned = step.returnCode;
  call.ended = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> guard(mutex_);
  // Records are added as calls finish, so the log is in order of completion, not of start.
  calls_.push_back(call);
  return step.returnCode;
}

int FakeBackend::Transfer(int event, const BackendCall& call, void* buffer, int count) {
  std::lock_guard<std::mutex> guard(mutex_);
  RemoteBytes& remote = RemoteOf(call.fileId);
  if (event == kBackendEventReadData) return remote.Read(call.position, buffer, count);
  // The resize comes before the write, or it would cut off bytes just stored. Size 100 with 16
  // bytes at 90 sets 100 and then grows to 106. A smaller size shortens the remote.
  if (call.size >= 0) remote.Resize(call.size);
  remote.Write(call.position, buffer, count);
  return count;
}

BackendStep FakeBackend::TakeStep(int event, const std::string& fileId) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const std::string& key : {fileId, std::string()}) {
    auto queue = queued_.find({event, key});
    // A drained queue stays in the map, so finding the key does not mean that a step is left.
    if (queue == queued_.end() || queue->second.empty()) continue;
    BackendStep step = queue->second.front();
    queue->second.pop_front();
    return step;
  }
  // Standing steps are kept by event alone and are not used up.
  auto standing = standing_.find(event);
  return standing == standing_.end() ? BackendStep{} : standing->second;
}

void FakeBackend::Hold() {
  std::unique_lock<std::mutex> guard(mutex_);
  // The call waits for the generation to change, not for held_ to reach 0: another call could be
  // held right after a release, raise held_ again and leave this one asleep.
  uint64_t generation = release_generation_;
  ++held_;
  // Wakes WaitUntilHeld, which shares this condition variable; other held calls wake too and go
  // back to waiting.
  held_changed_.notify_all();
  held_changed_.wait(guard, [&] { return release_generation_ != generation; });
}

bool FakeBackend::WaitUntilHeld(int count, int timeoutMs) {
  std::unique_lock<std::mutex> guard(mutex_);
  return held_changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                [&] { return held_ >= count; });
}

void FakeBackend::ReleaseHeld() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Counting restarts here, so WaitUntilHeld sees only calls held since the last release.
  held_ = 0;
  ++release_generation_;
  held_changed_.notify_all();
}

// Callers must hold mutex_, and keep it while they use the reference, because HostBacked can
// replace the store.
FakeBackend::RemoteBytes& FakeBackend::RemoteOf(const std::string& fileId) {
  std::unique_ptr<RemoteBytes>& remote = remotes_[fileId];
  if (!remote) remote = std::make_unique<RemoteBytes>();
  return *remote;
}

void FakeBackend::SetRemote(const std::string& fileId, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  RemoteOf(fileId).Assign(bytes);
}

void FakeBackend::HostBacked(const std::string& fileId, const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  remotes_[fileId] = std::make_unique<RemoteBytes>(path);
}

std::vector<uint8_t> FakeBackend::Remote(const std::string& fileId) {
  std::lock_guard<std::mutex> guard(mutex_);
  return RemoteOf(fileId).Bytes();
}

void FakeBackend::Queue(int event, const BackendStep& step, const std::string& fileId) {
  std::lock_guard<std::mutex> guard(mutex_);
  queued_[{event, fileId}].push_back(step);
}

void FakeBackend::SetStanding(int event, const BackendStep& step) {
  std::lock_guard<std::mutex> guard(mutex_);
  standing_[event] = step;
}

void FakeBackend::ClearScript() {
  std::lock_guard<std::mutex> guard(mutex_);
  queued_.clear();
  standing_.clear();
}

std::vector<BackendCall> FakeBackend::Calls() {
  std::lock_guard<std::mutex> guard(mutex_);
  return calls_;
}

std::vector<BackendCall> FakeBackend::Calls(int event) {
  std::vector<BackendCall> matching;
  // Calls() takes the lock itself and returns a copy; locking here as well would deadlock, as the
  // mutex is not recursive.
  for (const BackendCall& call : Calls())
    if (call.event == event) matching.push_back(call);
  return matching;
}

void FakeBackend::ClearCalls() {
  std::lock_guard<std::mutex> guard(mutex_);
  calls_.clear();
}

bool FakeBackend::AnyCallsOverlapped() {
  std::vector<BackendCall> calls = Calls();
  std::sort(calls.begin(), calls.end(),
            [](const BackendCall& a, const BackendCall& b) { return a.started < b.started; });
  // After sorting by start, neighbours are enough: if a later call starts before an earlier one
  // ends, so does the call right after that earlier one. Spans 0-10, 2-3 and 5-6 are caught at the
  // first pair. Touching ends do not count.
  for (size_t k = 1; k < calls.size(); ++k)
    if (calls[k].started < calls[k - 1].ended) return true;
  return false;
}

// The hooks get a bare pointer to this object, so it must live as long as the cache may call them.
void BackendHooks::Install(CacheObject& cache) {
  cache.SetReadDataHook(ReadData, this);
  cache.SetWriteDataHook(WriteData, this);
}

int BackendHooks::ReadData(void* context, const char* fileId, void* fileContext, int64_t fileSize,
                           int64_t position, void* buffer, int count, int* done, int flags,
                           int* result) {
  return static_cast<BackendHooks*>(context)->Raise(kBackendReadDataEvent, fileId, fileContext,
                                                    fileSize, position, buffer, count, done, flags,
                                                    result);
}

int BackendHooks::WriteData(void* context, const char* fileId, void* fileContext, int64_t fileSize,
                            int64_t position, void* buffer, int count, int* done, int flags,
                            int* result) {
  return static_cast<BackendHooks*>(context)->Raise(kBackendWriteDataEvent, fileId, fileContext,
                                                    fileSize, position, buffer, count, done, flags,
                                                    result);
}

// The slots follow the order of BackendSlot, not that of the hook's arguments. The answers go
// straight into done and result, which are dereferenced here and so must not be null.
int BackendHooks::Raise(const EventSchema& event, const char* fileId, void* fileContext,
                        int64_t fileSize, int64_t position, void* buffer, int count, int* done,
                        int flags, int* result) {
  char* id = const_cast<char*>(fileId);  // texts are only read
  auto addresses =
      ParamAddresses(id, fileSize, position, flags, buffer, count, *done, fileContext, *result);
  return RaiseEvent(function_, user_, event, addresses);
}

}  // namespace corvenna
