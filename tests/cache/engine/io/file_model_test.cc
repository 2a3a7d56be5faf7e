// Random writes, resizes, reads, flushes, closes and cache reopens of one
// cached file against a reference array: every read and, after a flush,
// the remote match it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cache/engine/cache_file.h"
#include "tests/cache/engine/io/io_fixture.h"
#include "tests/support/model_seed.h"

namespace corvenna {
namespace io_test {
namespace {

// Upper bound for the file's size; writes and resizes are drawn so that they never pass it.
constexpr int64_t kMaxSize = 12 * kBlockSize;

class FileModelTest : public IoTest {
 public:
  FileModelTest() {
    settings_ = [](CacheObject& cache) {
      cache.SetReadBlockSize(kBlockSize);
      cache.SetWriteBlockSize(kBlockSize);
    };
  }

  // Gives a value in [0, bound), and 0 for an empty or negative bound, which avoids a modulo by
  // zero.
  int64_t Below(int64_t bound) {
    return bound <= 0 ? 0 : static_cast<int64_t>(rng_() % static_cast<uint64_t>(bound));
  }

  std::vector<char> RandomBytes(int64_t count) {
    std::vector<char> bytes(static_cast<size_t>(count));
    for (char& byte : bytes) byte = static_cast<char>(rng_());
    return bytes;
  }

  bool WriteStep() {
    // Position stays below kMaxSize and may lie up to two blocks past the end, which leaves a gap.
    // The count is at least 1 and never passes the limit: at kMaxSize - 1 it can only be 1.
    int64_t position = Below(std::min<int64_t>(model_.size() + 2 * kBlockSize, kMaxSize));
    int64_t count = 1 + Below(std::min<int64_t>(3 * kBlockSize, kMaxSize - position));
    std::vector<char> data = RandomBytes(count);
    int result = -1;
    int error = file_->WriteData(position, data.data(), static_cast<int>(count), 0,
                                 static_cast<int>(count), result);
    if (error != 0 || result != 0) return Fail("write", error, result);
    // The model grows with zeros first, so a gap between the old end and position is expected to
    // read as zeros.
    if (static_cast<int64_t>(model_.size()) < position + count) model_.resize(position + count, 0);
    std::copy(data.begin(), data.end(), model_.begin() + position);
    resizedSinceWrite_ = false;
    return true;
  }

  bool ResizeStep() {
    // The added 1 makes the upper limit itself reachable; 0 can come up too and empties the file.
    int64_t newSize = Below(std::min<int64_t>(model_.size() + 3 * kBlockSize, kMaxSize) + 1);
    if (int error = file_->SetSize(newSize, 0, 0, 1)) return Fail("resize", error, 0);
    model_.resize(newSize, 0);
    resizedSinceWrite_ = true;
    return true;
  }

  bool ReadStep() {
    // An empty file has no valid position, and the count below would still be 1.
    if (model_.empty()) return true;
    int64_t position = Below(model_.size());
    int64_t count = 1 + Below(model_.size() - position);
    // Filled with '?' so that bytes the read leaves untouched do not pass for expected zeros.
    std::vector<char> bytes(static_cast<size_t>(count), '?');
    int result = -1;
    int error = file_->ReadData(position, bytes.data(), static_cast<int>(count), 0,
                                static_cast<int>(count), result);
    if (error != 0 || result != 0) return Fail("read", error, result);
    if (!std::equal(bytes.begin(), bytes.end(), model_.begin() + position)) {
      ADD_FAILURE() << "step " << step_ << ": read of " << count << " at " << position
                    << " differs";
      return false;
    }
    return true;
  }

  bool FlushStep() {
    if (int error = FlushAndWait(file_)) return Fail("flush", error, 0);
    std::vector<char> remote = RemoteBytes();
    // A shrink reaches the remote with the next call that carries the size.
    bool sizeKnown = !resizedSinceWrite_;
    if (sizeKnown && remote != model_) {
      ADD_FAILURE() << "step " << step_ << ": remote of " << remote.size()
                    << " bytes differs from the file of " << model_.size();
      return false;
    }
    // After a resize the remote may still be longer, so only its beginning is compared. The size
    // test comes first because std::equal would otherwise run past the end of a shorter remote.
    if (!sizeKnown && (remote.size() < model_.size() ||
                       !std::equal(model_.begin(), model_.end(), remote.begin()))) {
      ADD_FAILURE() << "step " << step_ << ": remote does not begin with the file";
      return false;
    }
    return true;
  }

  bool CloseStep() {
    // The model stays as it is in both modes, so changes not yet sent must survive a close at once
    // as well.
    int mode = Below(2) ? CacheFile::kCloseAtOnce : CacheFile::kCloseFlushAndWait;
    if (int error = file_->Close(mode, 0)) return Fail("close", error, mode);
    if (int error = file_->Open(nullptr)) return Fail("open", error, 0);
    return true;
  }

  bool ReopenCacheStep() {
    if (int error = cache_->Reopen()) return Fail("cache reopen", error, 0);
    // The pointer is looked up again after the cache reopens instead of reusing the old one.
    // Nothing is flushed beforehand, so unsent changes have to survive.
    file_ = cache_->FindFile(kFileId);
    if (file_ == nullptr) return Fail("find", 0, 0);
    if (int error = file_->Open(nullptr)) return Fail("open", error, 0);
    return true;
  }

  bool Step() {
    // Out of 100 draws, about 35 write, 15 resize, 28 read, 10 flush, 9 close and 3 reopen the
    // cache.
    int64_t choice = Below(100);
    if (choice < 35) return WriteStep();
    if (choice < 50) return ResizeStep();
    if (choice < 78) return ReadStep();
    if (choice < 88) return FlushStep();
    if (choice < 97) return CloseStep();
    return ReopenCacheStep();
  }

  // Records the failure and returns false, so a step can return it directly and the run ends
  // there.
  bool Fail(const char* what, int error, int result) {
    ADD_FAILURE() << "step " << step_ << ": " << what << " gave " << std::hex << error << std::dec
                  << " (result " << result << ")";
    return false;
  }

  std::mt19937_64 rng_;
  std::vector<char> model_;
  CacheFile* file_ = nullptr;
  uint64_t step_ = 0;
  bool resizedSinceWrite_ = false;
};

TEST_F(FileModelTest, RandomChangesMatchAReferenceInReadsAndInTheRemote) {
  ModelRun run = ModelRunFromEnvironment(400);
  rng_.seed(run.seed);
  // The remote holds bytes past the file's end, which must never show.
  std::vector<char> remote = Pattern(8 * kBlockSize, 21);
  backend_.SetRemote(kFileId, AsUnsigned(remote));
  model_.assign(remote.begin(), remote.begin() + 5 * kBlockSize + 123);
  file_ = cache_->AddFile(kFileId, static_cast<int64_t>(model_.size()));
  ASSERT_NE(file_, nullptr);
  ASSERT_EQ(file_->Open(nullptr), 0);
  // The remote starts with 8 blocks against the file's 5 blocks and 123 bytes, so a flush before
  // any write may compare only the beginning.
  resizedSinceWrite_ = true;
  for (step_ = 0; step_ < run.iterations; step_++) {
    if (!Step()) return;
  }
  // A last write carries the final size to the remote.
  if (!model_.empty()) {
    // Rewriting the last byte with its own value changes no content but gives the flush a write to
    // send, so FlushStep can then demand full equality. An empty file has no such byte and keeps
    // the looser check.
    std::vector<char> last(model_.end() - 1, model_.end());
    WriteAt(file_, static_cast<int64_t>(model_.size()) - 1, last);
    resizedSinceWrite_ = false;
  }
  ASSERT_TRUE(FlushStep());
  ASSERT_TRUE(CloseStep());
  EXPECT_EQ(Read(file_, 0, static_cast<int>(model_.size())), model_);
}

}  // namespace
}  // namespace io_test
}  // namespace corvenna
