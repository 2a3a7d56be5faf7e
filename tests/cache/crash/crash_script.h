// CrashScript: what a killed child process does to its cached files, as a
// list of steps built from a seed, so that the process that checks the
// remote afterwards builds the same list and knows every byte the child
// wrote. The child records in a host file the steps that acknowledged its
// writes: a Close with closeMode 1 or 2, or a waiting Flush, that returned
// 0 acknowledges every write of that file before it.
//
// RemoteCheck tells whether a remote, after the cache that the child left
// was reopened and flushed, holds every acknowledged byte (or one written
// later) and nothing the child never wrote.
#ifndef CORVENNA_TESTS_CACHE_CRASH_CRASH_SCRIPT_H_
#define CORVENNA_TESTS_CACHE_CRASH_CRASH_SCRIPT_H_

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace corvenna {

constexpr int kCrashBlockSize = 65536;

struct CrashFile {
  const char* id;
  int64_t initialSize;
};
// The second file ends inside a block.
inline constexpr CrashFile kCrashFiles[] = {
    {"remote/first.bin", 2 * int64_t{kCrashBlockSize}},
    {"remote/second.bin", 3 * int64_t{kCrashBlockSize} + 12345},
};
constexpr int kCrashFileCount = 2;

struct CrashStep {
  enum Kind {
    kOpen,
    kWrite,  // position, count; the bytes come from the seed and the index
    kRead,   // position, count
    kClose,  // mode
    kFlushWait,
    kFlushStart,
    kPassCall,    // the file's next WriteData call is answered plainly
    kHoldCall,    // the file's next WriteData call waits until the process dies
    kShortCall,   // the file's next WriteData call takes count bytes, answers result
    kKillInCall,  // the process dies right after the file's next WriteData call
    kWaitHeld,    // until a call is held
    kReleaseHeld,
    kSweep,  // lets the block streams idle, then the idle sweep runs
    kKill,
    kAwaitKill,  // a kill is due from inside a call; reaching the end fails
  };
  Kind kind;
  int file = 0;
  int64_t position = 0;
  int count = 0;
  int mode = 0;
  int result = 0;
  // A close or flush that may fail (the backend was told to fail it).
  bool mayFail = false;
};

// The bytes of the write at step index.
inline std::vector<uint8_t> CrashWriteBytes(uint64_t seed, size_t index, int count) {
  std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + index);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

class CrashScriptBuilder {
 public:
  explicit CrashScriptBuilder(uint64_t seed) : random_(seed) {
    for (int f = 0; f < kCrashFileCount; ++f) size_[f] = kCrashFiles[f].initialSize;
  }

  std::vector<CrashStep> Take() { return std::move(steps_); }

  // In [low, high).
  int64_t Between(int64_t low, int64_t high) {
    return low + static_cast<int64_t>(random_() % static_cast<uint64_t>(high - low));
  }
  bool OneIn(int n) { return random_() % n == 0; }
  int RandomFile() { return static_cast<int>(random_() % kCrashFileCount); }
  int64_t Size(int file) const { return size_[file]; }
  int RandomLength() { return static_cast<int>(Between(64, OneIn(4) ? 20000 : 4096)); }

  void Add(CrashStep step) { steps_.push_back(step); }
  void Open(int file) {
    if (open_[file]) return;
    Add({CrashStep::kOpen, file});
    open_[file] = true;
  }
  void Write(int file, int64_t position, int count) {
    Open(file);
    Add({CrashStep::kWrite, file, position, count});
    size_[file] = std::max(size_[file], position + count);
  }
  // Anywhere in the file, or up to `growth` bytes past its end.
  void RandomWrite(int file, int64_t growth = 0) {
    int count = RandomLength();
    int64_t position = Between(0, std::max<int64_t>(1, size_[file] + growth - count));
    Write(file, position, count);
  }
  void Read(int file, int64_t position, int count) {
    Open(file);
    Add({CrashStep::kRead, file, position, count});
  }
  // A closed file is opened first.
  void Close(int file, int mode, bool mayFail = false) {
    Open(file);
    CrashStep step{CrashStep::kClose, file};
    step.mode = mode;
    step.mayFail = mayFail;
    Add(step);
    open_[file] = false;
  }
  void FlushWait(int file, bool mayFail = false) {
    Open(file);
    CrashStep step{CrashStep::kFlushWait, file};
    step.mayFail = mayFail;
    Add(step);
  }
  void FlushStart(int file) {
    Open(file);
    Add({CrashStep::kFlushStart, file});
  }
  void ShortCall(int file, int count, int result) {
    CrashStep step{CrashStep::kShortCall, file};
    step.count = count;
    step.result = result;
    Add(step);
  }

 private:
  std::mt19937_64 random_;
  std::vector<CrashStep> steps_;
  int64_t size_[kCrashFileCount];
  bool open_[kCrashFileCount] = {};
};

// The writes of one file and the steps that acknowledged them.
class RemoteCheck {
 public:
  RemoteCheck(const std::vector<CrashStep>& script, uint64_t seed, int file,
              const std::vector<size_t>& acks)
      : file_(file) {
    size_t lastAck = 0;
    for (size_t a : acks)
      if (a < script.size() && script[a].file == file) lastAck = std::max(lastAck, a + 1);
    for (size_t k = 0; k < script.size(); ++k) {
      const CrashStep& step = script[k];
      if (step.kind != CrashStep::kWrite || step.file != file) continue;
      writes_.push_back({k, step.position, CrashWriteBytes(seed, k, step.count), k < lastAck});
    }
  }

  // Empty when the remote holds what it must; else the first fault.
  std::string Check(const std::vector<uint8_t>& initial, const std::vector<uint8_t>& remote) const {
    int64_t ackedSize = static_cast<int64_t>(initial.size());
    int64_t maxSize = ackedSize;
    for (const Write& w : writes_) {
      if (w.acked) ackedSize = std::max(ackedSize, w.End());
      maxSize = std::max(maxSize, w.End());
    }
    const int64_t size = static_cast<int64_t>(remote.size());
    if (size < ackedSize || size > maxSize) {
      return Name() + " remote is " + std::to_string(size) + " bytes; acknowledged " +
             std::to_string(ackedSize) + ", at most " + std::to_string(maxSize);
    }
    for (int64_t p = 0; p < size; ++p) {
      std::string fault = CheckByte(initial, p, remote[p]);
      if (!fault.empty()) return fault;
    }
    return {};
  }

  size_t AckedWrites() const {
    return static_cast<size_t>(
        std::count_if(writes_.begin(), writes_.end(), [](const Write& w) { return w.acked; }));
  }

 private:
  struct Write {
    size_t index;
    int64_t position;
    std::vector<uint8_t> bytes;
    bool acked;
    int64_t End() const { return position + static_cast<int64_t>(bytes.size()); }
    bool Covers(int64_t p) const { return p >= position && p < End(); }
    uint8_t At(int64_t p) const { return bytes[static_cast<size_t>(p - position)]; }
  };

  std::string Name() const { return std::string(kCrashFiles[file_].id); }

  // The last acknowledged write of p, or a later one, holds the byte; with
  // none acknowledged, also the initial byte (zero past the initial end).
  std::string CheckByte(const std::vector<uint8_t>& initial, int64_t p, uint8_t seen) const {
    const Write* acked = nullptr;
    for (const Write& w : writes_)
      if (w.acked && w.Covers(p)) acked = &w;
    for (const Write& w : writes_) {
      if (acked != nullptr && w.index < acked->index) continue;
      if (w.Covers(p) && w.At(p) == seen) return {};
    }
    if (acked == nullptr) {
      uint8_t base = p < static_cast<int64_t>(initial.size()) ? initial[p] : 0;
      if (seen == base) return {};
      return Name() + " byte " + std::to_string(p) + " is " + std::to_string(seen) +
             ", which the child never wrote there";
    }
    return Name() + " byte " + std::to_string(p) + " is " + std::to_string(seen) + " (" +
           Origin(initial, p, seen) + "): step " + std::to_string(acked->index) + " wrote " +
           std::to_string(acked->At(p)) + " and it was acknowledged";
  }

  // Where an older value came from, as far as it can tell.
  std::string Origin(const std::vector<uint8_t>& initial, int64_t p, uint8_t seen) const {
    std::string origin;
    for (const Write& w : writes_)
      if (w.Covers(p) && w.At(p) == seen) origin = "as step " + std::to_string(w.index) + " wrote";
    if (!origin.empty()) return origin;
    if (p < static_cast<int64_t>(initial.size()) && initial[p] == seen) return "the initial byte";
    return seen == 0 ? "zero" : "written by no step";
  }

  int file_;
  std::vector<Write> writes_;
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_CRASH_CRASH_SCRIPT_H_
