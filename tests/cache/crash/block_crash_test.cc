// A process crash while a block changes between two Closes: the writes,
// the mark changes and the Close itself. The cache is reopened from the
// host files as they were after each change the process made, and
//  - it opens, and its file loads its blocks;
//  - every byte that the last finished Close saved as changed, and that no
//    later call marked unchanged or cleared, still reads back changed, with
//    its value then or one written since;
//  - every byte it calls present and unchanged is the remote's byte (a
//    stale byte passing for clean data would never be sent, nor fetched);
//  - after every changed range is sent to the backend and marked
//    unchanged, the remote holds every byte the file holds.
// Every image is checked. The random steps come from a seed that is
// printed; VAULT_TEST_SEED replays one, VAULT_TEST_ITERATIONS sets how
// many random rounds run (3 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "tests/cache/crash/block_view.h"
#include "tests/cache/crash/host_write_log.h"
#include "tests/cache/support/fake_backend.h"
#include "tests/cache/support/test_cache.h"
#include "tests/support/model_seed.h"

namespace corvenna {
namespace {

constexpr char kFileId[] = "remote/crash.bin";
constexpr int kBlockSize = 65536;

// One step between the two Closes, with the changes it made on the host.
struct Step {
  enum Kind { kWriteChanged, kWriteUnchanged, kMarkChanged, kSend, kClearFrom, kClose };
  Step(Kind k, int at = 0, int length = 0, std::vector<uint8_t> written = {})
      : kind(k), offset(at), count(length), bytes(std::move(written)) {}
  Kind kind;
  int offset = 0;
  int count = 0;
  std::vector<uint8_t> bytes;  // what a changed write wrote
  size_t firstChange = 0;
  size_t endChange = 0;
};

std::string Describe(const Step& step) {
  static const char* const kNames[] = {"write changed",           "write unchanged", "mark changed",
                                       "send and mark unchanged", "clear from",      "close"};
  return std::string(kNames[step.kind]) + " [" + std::to_string(step.offset) + ", +" +
         std::to_string(step.count) + ")";
}

struct CrashParam {
  const char* name;
  int dataInFiles;
};

std::ostream& operator<<(std::ostream& out, const CrashParam& param) {
  return out << param.name;
}

class BlockCrash : public ::testing::TestWithParam<CrashParam> {
 protected:
  void SetUp() override {
    run_ = ModelRunFromEnvironment(3);
    random_.seed(run_.seed);
  }

  TestCache::Settings ChosenSettings() {
    int dataInFiles = GetParam().dataInFiles;
    return [dataInFiles](CacheObject& cache) {
      cache.SetBlockSize(kBlockSize);
      cache.SetStoreDataInFiles(dataInFiles);
    };
  }

  // A fresh cache holding one file of one block, whose remote is random;
  // `before` runs up to the first Close, `between` up to the second, and
  // then every image in between is opened and checked.
  void Round(std::vector<Step> before, std::vector<Step> between) {
    backend_ = std::make_unique<FakeBackend>();
    backend_->SetRemote(kFileId, RandomBytes(kBlockSize));
    cache_ = std::make_unique<TestCache>(backend_.get(), ChosenSettings());
    ASSERT_EQ(cache_->Open(), 0);
    ASSERT_EQ(cache_->object().GetBlockSize(), kBlockSize);
    CacheFile* file = cache_->AddFile(kFileId, kBlockSize);
    ASSERT_NE(file, nullptr);
    block_ = cache_->AddBlock(file, 0);
    ASSERT_NE(block_, nullptr);
    for (Step& step : before) ASSERT_NO_FATAL_FAILURE(Run(step));
    ASSERT_NO_FATAL_FAILURE(RunBetweenCloses(between));
    CheckImages(between);
    block_ = nullptr;
    cache_.reset();
  }

  Step Changed(int offset, int count) {
    return {Step::kWriteChanged, offset, count, RandomBytes(count)};
  }

  std::vector<uint8_t> RandomBytes(int count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random_());
    return bytes;
  }

  // A range of 1 to a quarter block, now and then touching an end or the
  // whole block.
  std::pair<int, int> RandomRange() {
    if (random_() % 8 == 0) return {0, kBlockSize};
    int count = 1 + static_cast<int>(random_() % (kBlockSize / 4));
    int offset = static_cast<int>(random_() % (kBlockSize - count + 1));
    if (random_() % 6 == 0) offset = random_() % 2 ? 0 : kBlockSize - count;
    return {offset, count};
  }

  Step RandomStep() {
    auto [offset, count] = RandomRange();
    switch (random_() % 8) {
      case 0:
      case 1:
      case 2:
        return Changed(offset, count);
      case 3:
        return {Step::kWriteUnchanged, offset, count};
      case 4:
        return {Step::kMarkChanged, offset, count};
      case 5:
      case 6:
        return {Step::kSend, offset, count};
      default:
        return {Step::kClearFrom, 1 + static_cast<int>(random_() % (kBlockSize - 1))};
    }
  }

  void Run(Step& step) {
    step.firstChange = log_.ChangeCount();
    int done = 0;
    const char* bytes = reinterpret_cast<const char*>(step.bytes.data());
    // Data from the backend is what the remote holds now.
    std::vector<uint8_t> now = backend_->Remote(kFileId);
    const char* remote = reinterpret_cast<const char*>(now.data()) + step.offset;
    switch (step.kind) {
      case Step::kWriteChanged:
        ASSERT_EQ(block_->Write(step.offset, bytes, step.count, 0, step.count, 1, &done), 0);
        break;
      case Step::kWriteUnchanged:
        ASSERT_EQ(block_->Write(step.offset, remote, step.count, 0, step.count, 0, &done), 0);
        break;
      case Step::kMarkChanged:
        ASSERT_EQ(block_->MarkChanged(step.offset, step.count, &done), 0);
        break;
      case Step::kSend:
        SendChanged(cache_->object(), kFileId, kBlockSize, block_, step.offset,
                    step.offset + step.count);
        break;
      case Step::kClearFrom:
        ASSERT_EQ(block_->ClearFrom(step.offset), 0);
        break;
      case Step::kClose:
        ASSERT_EQ(block_->Close(), 0);
        break;
    }
    step.endChange = log_.ChangeCount();
  }

  void RunBetweenCloses(std::vector<Step>& steps) {
    ASSERT_EQ(block_->Close(), 0);
    saved_ = ViewOf(block_, kBlockSize);
    log_.Start(cache_->location());
    steps.emplace_back(Step::kClose);
    remotes_ = {backend_->Remote(kFileId)};
    for (Step& step : steps) {
      ASSERT_NO_FATAL_FAILURE(Run(step));
      remotes_.push_back(backend_->Remote(kFileId));
    }
    log_.Stop();
    ASSERT_EQ(log_.ImageAt(log_.ChangeCount()).files, cache_->Image().files)
        << "the change log missed a change the cache made";
    final_ = ViewOf(block_, kBlockSize);
  }

  void CheckImages(const std::vector<Step>& steps) {
    size_t total = log_.ChangeCount();
    std::printf("%zu host changes between the Closes\n", total);
    for (size_t cut = 0; cut <= total; ++cut) {
      ASSERT_NO_FATAL_FAILURE(CheckImage(steps, cut));
    }
  }

  void CheckImage(const std::vector<Step>& steps, size_t cut) {
    SCOPED_TRACE("image after " + std::to_string(cut) + " host changes");
    // Steps that changed the host before the cut, and every step before
    // them (their changes in memory reach the host with a later one).
    size_t begun = 0;
    for (size_t k = 0; k < steps.size(); ++k)
      if (steps[k].firstChange < cut) begun = k + 1;
    bool closed = cut >= steps.back().endChange;
    std::vector<const std::vector<uint8_t>*> remotes = RemotesAt(steps, begun, cut);

    FakeBackend backend;
    backend.SetRemote(kFileId, *remotes.back());
    TestCache reopened(log_.ImageAt(cut), &backend, ChosenSettings());
    ASSERT_EQ(reopened.Open(), 0);
    CacheFile* file = reopened.FindFile(kFileId);
    ASSERT_NE(file, nullptr) << "the cached file was lost";
    ASSERT_EQ(file->DetectOrphan(), 0) << "the blocks do not load" << Trail(steps, begun);
    CacheBlock** found = file->Blocks().Get(0);
    CacheBlock* block = found ? *found : nullptr;
    BlockView view = ViewOf(block, kBlockSize);
    for (int k = 0; k < kBlockSize; ++k) {
      if (closed && final_.changed[k]) {
        ASSERT_TRUE(view.changed[k] && view.bytes[k] == final_.bytes[k])
            << "byte " << k << " saved as changed by the second Close is lost";
      } else if (!closed && saved_.changed[k] && StillOwed(steps, begun, k)) {
        ASSERT_TRUE(view.present[k] && view.changed[k])
            << "byte " << k << " saved as changed is lost" << Trail(steps, begun);
        ASSERT_TRUE(Allowed(steps, begun, k, saved_.bytes[k], view.bytes[k]))
            << "byte " << k << " reads " << int{view.bytes[k]} << Trail(steps, begun);
      }
      if (view.present[k] && !view.changed[k]) {
        for (const std::vector<uint8_t>* remote : remotes) {
          ASSERT_EQ(view.bytes[k], (*remote)[k])
              << "byte " << k << " passes for clean data but is not the remote's"
              << Trail(steps, begun);
        }
      }
    }
    ASSERT_NO_FATAL_FAILURE(CheckFlush(reopened.object(), block, backend));
    EXPECT_EQ(reopened.Close(), 0);
  }

  // Once every changed range is sent, the remote holds what the file does.
  static void CheckFlush(CacheObject& cache, CacheBlock* block, FakeBackend& backend) {
    if (block) {
      ASSERT_NO_FATAL_FAILURE(SendChanged(cache, kFileId, kBlockSize, block, 0, kBlockSize));
    }
    std::vector<uint8_t> flushed = backend.Remote(kFileId);
    ASSERT_EQ(flushed.size(), static_cast<size_t>(kBlockSize));
    BlockView after = ViewOf(block, kBlockSize);
    for (int k = 0; k < kBlockSize; ++k) {
      ASSERT_FALSE(after.changed[k]) << "byte " << k << " is still changed after the flush";
      if (after.present[k]) {
        ASSERT_EQ(after.bytes[k], flushed[k]) << "byte " << k << " after the flush";
      }
    }
  }

  // The remote as a crash at the cut may find it: after the steps begun,
  // or after any of the next ones that change nothing on the host (a send
  // changes only the remote and the block in memory).
  std::vector<const std::vector<uint8_t>*> RemotesAt(const std::vector<Step>& steps, size_t begun,
                                                     size_t cut) {
    std::vector<const std::vector<uint8_t>*> remotes{&remotes_[begun]};
    for (size_t j = begun; j < steps.size() && steps[j].endChange == cut; ++j)
      remotes.push_back(&remotes_[j + 1]);
    return remotes;
  }

  // No step begun before the cut marked the byte unchanged or dropped it.
  static bool StillOwed(const std::vector<Step>& steps, size_t begun, int k) {
    for (size_t j = 0; j < begun; ++j) {
      const Step& s = steps[j];
      if (s.kind == Step::kSend && k >= s.offset && k < s.offset + s.count) return false;
      if (s.kind == Step::kClearFrom && k >= s.offset) return false;
    }
    return true;
  }

  // The value saved, or one that a changed write begun before the cut wrote.
  static bool Allowed(const std::vector<Step>& steps, size_t begun, int k, uint8_t saved,
                      uint8_t seen) {
    if (seen == saved) return true;
    for (size_t j = 0; j < begun; ++j) {
      const Step& s = steps[j];
      if (s.kind == Step::kWriteChanged && k >= s.offset && k < s.offset + s.count &&
          s.bytes[k - s.offset] == seen)
        return true;
    }
    return false;
  }

  static std::string Trail(const std::vector<Step>& steps, size_t begun) {
    std::string trail = "; steps begun:";
    for (size_t j = 0; j < begun; ++j) trail += " " + Describe(steps[j]) + ";";
    return trail;
  }

  ModelRun run_{};
  std::mt19937_64 random_;
  // The remote before the first step between the Closes and after each.
  std::vector<std::vector<uint8_t>> remotes_;
  std::unique_ptr<FakeBackend> backend_;
  std::unique_ptr<TestCache> cache_;
  CacheBlock* block_ = nullptr;
  HostWriteLog log_;
  BlockView saved_{kBlockSize}, final_{kBlockSize};
};

// The state changes that create, rewrite or drop a block's mask streams
// and its file, each crashed at every host change between the two Closes.
TEST_P(BlockCrash, EveryTransitionSurvivesACrashBetweenTwoCloses) {
  constexpr int kAll = kBlockSize;
  const Step unchangedAll{Step::kWriteUnchanged, 0, kAll};
  struct Case {
    const char* name;
    std::vector<Step> before, between;
  };
  const Case cases[] = {
      {"a clean full block changed in part",
       {unchangedAll},
       {Changed(10, 100), Changed(60000, 5536)}},
      {"an empty block's first writes", {}, {Changed(10, 100), {Step::kWriteUnchanged, 0, 400}}},
      {"a partial block written whole",
       {{Step::kWriteUnchanged, 100, 1000}, Changed(5000, 200)},
       {Changed(0, kAll)}},
      {"a full block sent in full", {unchangedAll, Changed(100, 50)}, {{Step::kSend, 0, kAll}}},
      {"a full changed block cleared from a point",
       {Changed(0, kAll)},
       {{Step::kClearFrom, 30000}}},
      {"a partial block cleared of everything",
       {{Step::kWriteUnchanged, 1000, 100}, Changed(2000, 10)},
       {{Step::kClearFrom, 1}}},
      {"a partial block filled from the backend",
       {{Step::kWriteUnchanged, 0, 1000}},
       {{Step::kWriteUnchanged, 0, kAll}}},
      {"a partial changed block sent, then filled",
       {Changed(0, 100), {Step::kWriteUnchanged, 100, 100}},
       {{Step::kSend, 0, kAll}, {Step::kWriteUnchanged, 0, kAll}}},
      {"a full block with changes marked changed in full",
       {unchangedAll, Changed(5, 5)},
       {{Step::kMarkChanged, 0, kAll}}},
      {"a full block changed in part, then sent in part",
       {unchangedAll, Changed(0, 30000)},
       {{Step::kSend, 10000, 5000}, Changed(40000, 10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Round(c.before, c.between));
  }
}

TEST_P(BlockCrash, RandomChangesBetweenTwoClosesKeepWhatTheFirstSaved) {
  for (uint64_t round = 0; round < run_.iterations; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Step> before, between;
    while (before.size() < 4) {
      Step step = RandomStep();
      if (step.kind != Step::kSend && step.kind != Step::kClearFrom) before.push_back(step);
    }
    for (int k = 0; k < 6; ++k) between.push_back(RandomStep());
    ASSERT_NO_FATAL_FAILURE(Round(before, between));
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, BlockCrash,
                         ::testing::Values(CrashParam{"VaultData", 0},
                                           CrashParam{"HostDataFiles", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvenna
