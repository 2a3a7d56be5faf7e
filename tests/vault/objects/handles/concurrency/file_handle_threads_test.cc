// File handles under threads: disjoint writers against a model, handles
// with flushes, compaction and deferred deletes all at once, a flush of
// every stream that ends up running a deferred delete, and an unmount or
// handle closes while other threads are inside handle calls. Each runs
// under a watchdog, so that a deadlock fails instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/model_seed.h"
#include "tests/vault/objects/handles/handle_vault.h"
#include "tests/vault/support/watchdog.h"
#include "vault/storage/compaction.h"

namespace corvenna {
namespace handles_test {
namespace {

constexpr uint32_t kPageSize = 512;
constexpr uint32_t kPayload = kPageSize - 32;

class FileHandles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vault_.Format(), kVaultOk); }

  HandlePtr Open(const std::string& path, const HandleAccess& access = kReadWrite) {
    HandlePtr handle;
    EXPECT_EQ(OpenHandle(vault_, path, access, &handle), kVaultOk);
    return handle;
  }

  ObjectVault vault_{kPageSize, 0};
};

// Threads write random pieces of their own ranges, which share clusters at
// their borders; two threads share one handle, the others have their own
// and move its position. After a remount the file is the model.
TEST_F(FileHandles, ThreadsWritingDisjointRangesMatchTheModel) {
  const ModelRun run = ModelRunFromEnvironment(500);
  constexpr int kThreads = 4;
  constexpr uint32_t kRange = 5 * kPayload + 77;
  ASSERT_EQ(BuildTree(vault_, {"f"}), kVaultOk);
  std::vector<uint8_t> model(kThreads * kRange, 0);
  HandlePtr shared = Open("f");
  ASSERT_EQ(StreamSetSize(shared.get(), model.size()), kVaultOk);
  std::vector<HandlePtr> own;
  for (int i = 0; i < kThreads; ++i) own.push_back(i < 2 ? nullptr : Open("f"));
  Watchdog watchdog("disjoint writers", std::chrono::seconds(240));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 random(run.seed + t);
      FileHandle* handle = t < 2 ? shared.get() : own[t].get();
      const uint64_t begin = static_cast<uint64_t>(t) * kRange;
      for (uint64_t step = 0; step < run.iterations; ++step) {
        uint32_t offset = random() % kRange;
        uint32_t length = 1 + random() % std::min<uint32_t>(kRange - offset, 3 * kPayload);
        std::vector<uint8_t> piece = Pattern(length, static_cast<uint32_t>(random()));
        std::copy(piece.begin(), piece.end(), model.begin() + begin + offset);
        uint32_t done = 0;
        int result = kVaultOk;
        if (t < 2) {
          result = StreamWriteAt(handle, begin + offset, piece.data(), length, &done);
        } else {
          uint64_t position = 0;
          result =
              StreamSeek(handle, static_cast<int64_t>(begin + offset), kSeekFromStart, &position);
          if (result == kVaultOk) result = StreamWrite(handle, piece.data(), length, &done);
        }
        if (result == kVaultOk && random() % 8 == 0) result = StreamFlush(handle);
        std::vector<uint8_t> back;
        if (result == kVaultOk && random() % 4 == 0) {
          result = ReadUpTo(handle, begin, kRange, &back);
          if (result == kVaultOk && (back.size() != kRange ||
                                     !std::equal(back.begin(), back.end(), model.begin() + begin)))
            result = kVaultInternal;
        }
        if (result != kVaultOk || done != length) {
          ADD_FAILURE() << "thread " << t << " step " << step << ": " << result;
          ++failures;
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(failures.load(), 0);
  for (HandlePtr& handle : own) {
    if (handle != nullptr) {
      EXPECT_EQ(FileHandleClose(handle.get()), kVaultOk);
    }
  }
  EXPECT_EQ(FileHandleClose(shared.get()), kVaultOk);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_EQ(FileBytes(vault_, "f"), model);
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
}

void FlagForDeleteOnRelease(ObjectVault& vault, const std::string& path) {
  ObjectNode* node = HoldPath(vault, path);
  ASSERT_NE(node, nullptr);
  {
    PlatMutexGuard guard(&vault.registry()->mutex);
    node->flags |= kNodeDeleteOnRelease;
  }
  ObjectRelease(node, 0, nullptr);
}

// Writers keep files of their own, flushing now and then, and make, fill
// and delete-while-open short-lived ones, while another thread compacts.
// Afterwards the kept files match their models, the short-lived ones are
// gone and no page is lost.
TEST_F(FileHandles, HandlesFlushesCompactionAndDeferredDeletesTogether) {
  const ModelRun run = ModelRunFromEnvironment(40);
  constexpr int kWriters = 3;
  std::vector<std::string> kept;
  std::vector<std::string> tree;
  for (int w = 0; w < kWriters; ++w) {
    kept.push_back("keep" + std::to_string(w));
    tree.push_back(kept.back());
    tree.push_back("d" + std::to_string(w) + "/");
  }
  ASSERT_EQ(BuildTree(vault_, tree), kVaultOk);
  // Free pages for compaction to fill.
  ASSERT_EQ(BuildTree(vault_, {"filler"}), kVaultOk);
  {
    HandlePtr filler = Open("filler");
    ASSERT_EQ(WriteAll(filler.get(), 0, Pattern(200 * kPayload, 1)), kVaultOk);
    ASSERT_EQ(FileHandleClose(filler.get()), kVaultOk);
  }
  FlagForDeleteOnRelease(vault_, "filler");
  std::vector<std::vector<uint8_t>> models(kWriters);

  Watchdog watchdog("handles, flushes, compaction and deletes", std::chrono::seconds(240));
  std::atomic<bool> writers_done{false};
  std::atomic<uint64_t> pages_moved{0};
  std::atomic<int> failures{0};
  auto fail = [&](const std::string& what, int result) {
    ADD_FAILURE() << what << ": " << result;
    ++failures;
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937_64 random(run.seed + w);
      HandlePtr keep;
      if (OpenHandle(vault_, kept[w], kReadWrite, &keep) != kVaultOk) return fail("open kept", -1);
      for (uint64_t step = 0; step < run.iterations && failures == 0; ++step) {
        std::vector<uint8_t> piece = Pattern(1 + random() % (4 * kPayload), w * 1000 + step);
        uint64_t offset = random() % (8 * kPayload);
        if (models[w].size() < offset + piece.size()) models[w].resize(offset + piece.size(), 0);
        std::copy(piece.begin(), piece.end(), models[w].begin() + offset);
        int result = WriteAll(keep.get(), offset, piece);
        if (result == kVaultOk && step % 3 == 0) result = StreamFlush(keep.get());
        if (result != kVaultOk) return fail("kept file", result);
        // A short-lived file, deleted while its handle is open.
        // In a directory of the writer's own: the writers' deletes do not
        // wait for each other's directory pages.
        std::string name = "d" + std::to_string(w) + "/t" + std::to_string(step);
        const char* what = "create";
        result = BuildTree(vault_, {name});
        HandlePtr temporary;
        if (result == kVaultOk && (what = "open"))
          result = OpenHandle(vault_, name, kReadWrite, &temporary);
        if (result == kVaultOk && (what = "write"))
          result = WriteAll(temporary.get(), 0, Pattern(3 * kPayload, 7));
        if (result == kVaultOk) FlagForDeleteOnRelease(vault_, name);
        if (result == kVaultOk && (what = "write after delete"))
          result = WriteAll(temporary.get(), kPayload, piece);
        if (result == kVaultOk && (what = "close")) result = FileHandleClose(temporary.get());
        if (result != kVaultOk) return fail("short-lived file " + name + ", " + what, result);
      }
      int result = FileHandleClose(keep.get());
      if (result != kVaultOk) fail("close kept", result);
    });
  }
  threads.emplace_back([&] {
    while (!writers_done) {
      uint32_t moved = 0;
      uint32_t left = 0;
      int result = TxnManagerCompactOnRequest(
          vault_.manager(), kCompactRecountFirst | kCompactYield, &moved, &left, nullptr, nullptr);
      if (result != kVaultOk && result != kVaultSharingViolation && result != kVaultInterrupted)
        return fail("compaction", result);
      pages_moved += moved;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  writers_done = true;
  for (size_t i = kWriters; i < threads.size(); ++i) threads[i].join();
  ASSERT_EQ(failures.load(), 0);
  std::printf("compaction moved %llu pages\n", static_cast<unsigned long long>(pages_moved));

  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  std::set<std::string> expected(kept.begin(), kept.end());
  for (int w = 0; w < kWriters; ++w) expected.insert("d" + std::to_string(w) + "/");
  std::set<std::string> listed;
  for (const auto& [path, id] : objects_test::ListTree(vault_)) listed.insert(path);
  EXPECT_EQ(listed, expected);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(FileBytes(vault_, kept[w]), models[w]) << kept[w];
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
}

uint32_t References(ObjectVault& vault, ObjectNode* node) {
  PlatMutexGuard guard(&vault.registry()->mutex);
  return node->references;
}

bool DeleteRunning(ObjectVault& vault, ObjectNode* node) {
  PlatMutexGuard guard(&vault.registry()->mutex);
  return (node->flags & kNodeDeleteRunning) != 0;
}

// A file deleted while open loses its last handle while a flush of every
// stream holds a reference: the flush's release runs the delete. Held up
// by another reference, the delete fails and waits for that one's
// release; either way the flush itself succeeds.
TEST_F(FileHandles, AFlushHoldingTheLastReferenceRunsTheDeleteAndStillSucceeds) {
  for (bool held_up : {false, true}) {
    SCOPED_TRACE(held_up ? "delete held up" : "delete runs");
    const std::string name = held_up ? "held" : "runs";
    ASSERT_EQ(BuildTree(vault_, {name}), kVaultOk);
    Watchdog watchdog("flush running a delete", std::chrono::seconds(60));
    HandlePtr handle = Open(name);
    ASSERT_EQ(WriteAll(handle.get(), 0, Pattern(3 * kPayload, 8)), kVaultOk);
    ObjectNode* node = HoldPath(vault_, name);
    ASSERT_NE(node, nullptr);
    ObjectNode* root = vault_.root();
    ASSERT_EQ(node->parent, root);
    {
      PlatMutexGuard guard(&vault_.registry()->mutex);
      node->flags |= kNodeDeleteOnRelease;
    }
    const uint32_t held = References(vault_, node);
    // In the library's lock order: the delete, once begun, waits for the
    // directory; the flush, once it picked the node, for the node's lock.
    ObjectLock(root);
    PlatMutexLock(&handle->mutex);
    ObjectLock(node);
    int flushed = kVaultInternal;
    std::thread flusher([&] { flushed = ObjectRegistryFlushStreams(vault_.registry()); });
    while (References(vault_, node) == held) std::this_thread::yield();
    EXPECT_EQ(FileHandleClose(handle.get()), kVaultOk);
    ObjectRelease(node, 0, nullptr);
    ObjectUnlock(node);
    PlatMutexUnlock(&handle->mutex);
    ObjectNode* extra = nullptr;
    if (held_up) {
      while (!DeleteRunning(vault_, node)) std::this_thread::yield();
      EXPECT_EQ(ObjectRegistryGetObject(vault_.registry(), root, node->Key(), &extra), kVaultOk);
    }
    ObjectUnlock(root);
    flusher.join();
    EXPECT_EQ(flushed, kVaultOk);
    EXPECT_EQ(objects_test::ListTree(vault_).count(name), held_up ? 1u : 0u);
    if (extra != nullptr) {
      int pending = kVaultOk;
      ObjectRelease(extra, 0, &pending);
      EXPECT_EQ(pending, kVaultOk);
      EXPECT_EQ(objects_test::ListTree(vault_).count(name), 0u);
    }
  }
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_EQ(objects_test::ListTree(vault_).size(), 0u);
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
}

bool Expected(int result) {
  return result == kVaultOk || result == kVaultSeekBeyondEof ||
         result == kVaultFileClosedUnexpectedly;
}

// Threads call into their handles (some sharing a stream) until the vault
// unmounts under them; some close their handle meanwhile. No call gives
// anything but 0, -11 or -29, every close after the unmount gives 0, and
// the vault opens again with its structures whole.
TEST_F(FileHandles, UnmountWhileOtherThreadsAreInsideHandleCalls) {
  const ModelRun run = ModelRunFromEnvironment(6);
  for (uint64_t round = 0; round < run.iterations; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    if (round != 0) {
      ASSERT_EQ(vault_.Reopen(), kVaultOk);
    }
    ASSERT_EQ(BuildTree(vault_, {"a" + std::to_string(round), "b" + std::to_string(round)}),
              kVaultOk);
    constexpr int kThreads = 6;
    std::vector<HandlePtr> handles;
    for (int t = 0; t < kThreads; ++t)
      handles.push_back(Open((t % 2 == 0 ? "a" : "b") + std::to_string(round)));
    Watchdog watchdog("unmount under load", std::chrono::seconds(120));
    std::atomic<int> started{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(static_cast<uint32_t>(run.seed + round * kThreads + t));
        FileHandle* handle = handles[t].get();
        std::vector<uint8_t> buffer(3 * kPayload);
        bool closed = false;
        ++started;
        for (int step = 0; !closed; ++step) {
          uint32_t done = 0;
          uint64_t value = 0;
          int result = kVaultOk;
          switch (random() % 6) {
            case 0:
              result = StreamWriteAt(handle, random() % (20 * kPayload), buffer.data(),
                                     1 + random() % buffer.size(), &done);
              break;
            case 1:
              result = StreamReadAt(handle, random() % (20 * kPayload), buffer.data(),
                                    static_cast<uint32_t>(buffer.size()), &done);
              break;
            case 2:
              result = StreamFlush(handle);
              break;
            case 3:
              result = StreamSetSize(handle, random() % (30 * kPayload));
              break;
            case 4:
              result = StreamSeek(handle, random() % 1000, kSeekFromEnd, &value);
              break;
            default:
              // The handles of thread 5 close while the others still run.
              result =
                  t == 5 && step > 50 ? FileHandleClose(handle) : StreamGetSize(handle, &value);
              closed = t == 5 && step > 50;
              break;
          }
          if (!Expected(result)) {
            ADD_FAILURE() << "thread " << t << ": " << result;
            ++unexpected;
          }
          closed = closed || result == kVaultFileClosedUnexpectedly;
        }
        if (FileHandleClose(handle) != kVaultOk) ++unexpected;
      });
    }
    while (started < kThreads) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * round));
    EXPECT_EQ(vault_.Close(), kVaultOk);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(unexpected.load(), 0);
    ASSERT_EQ(vault_.Reopen(), kVaultOk);
    EXPECT_EQ(vault_.Walk(), walker::Problems{});
  }
}

}  // namespace
}  // namespace handles_test
}  // namespace corvenna
