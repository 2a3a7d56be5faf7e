// Closing a vault while other threads are inside its calls: Close waits for
// every call in flight and then frees the context, so a call either runs on
// the open vault or is refused with -15, never on freed memory; a search
// slot being freed waits for the calls that pinned it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/vault/api/component/support/test_vault_sink.h"
#include "vault/api/vault_object.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

using namespace std::chrono_literals;

// Each call a thread makes must succeed or find the vault closed.
int OneCall(VaultObject& vault, int which) {
  int64_t value = 0;
  uint32_t state = 0;
  switch (which % 4) {
    case 0:
      return vault.GetFreeSpace(value);
    case 1:
      return vault.GetStateWord(state);
    case 2:
      return vault.GetCreationTime(value);
    default: {
      VaultCall call(vault);
      if (call.result() != 0) return call.result();
      uint8_t exists = 0;
      return VaultApiFileExists(call.context(), u"/a", 0, &exists);
    }
  }
}

TEST(VaultTeardown, CloseWaitsForCallsInFlight) {
  for (bool hooks : {false, true}) {
    ScratchDir dir;
    VaultObject vault;
    TestVaultSink sink(vault);
    ASSERT_EQ(vault.SetFileName(hooks ? "store" : dir.File("v").c_str()), 0);
    ASSERT_EQ(vault.SetUseStorageHooks(hooks ? 1 : 0), 0);
    ASSERT_EQ(vault.SetPathSeparator('/'), 0);
    for (int round = 0; round < 5; ++round) {
      ASSERT_EQ(vault.Open(round == 0 ? 1 : 2, 1), 0);
      std::atomic<bool> stop{false};
      std::atomic<int> unexpected{0};
      std::atomic<int> calls{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
          for (int i = t; !stop.load(); ++i) {
            int result = OneCall(vault, i);
            calls.fetch_add(1);
            if (result != 0 && result != kVaultNotOpen) unexpected.fetch_add(1);
            if (result == kVaultNotOpen) return;
          }
        });
      while (calls.load() < 20) std::this_thread::sleep_for(1ms);
      EXPECT_EQ(vault.Close(0), 0);
      EXPECT_EQ(vault.GetContext(), nullptr);
      stop = true;
      for (std::thread& thread : threads) thread.join();
      EXPECT_EQ(unexpected.load(), 0);
    }
  }
}

TEST(VaultTeardown, TwoClosesAtOnceCloseOnce) {
  ScratchDir dir;
  VaultObject vault;
  ASSERT_EQ(vault.SetFileName(dir.File("v").c_str()), 0);
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(vault.Open(3, 1), 0);
    std::atomic<int> results[2] = {{1}, {1}};
    std::thread a([&] { results[0] = vault.Close(0); });
    std::thread b([&] { results[1] = vault.Close(0); });
    a.join();
    b.join();
    // One closed it; the other found it closed or closing.
    EXPECT_EQ(results[0] + results[1], kVaultNotOpen);
    EXPECT_FALSE(vault.IsOpen());
  }
}

int CountCloses(void* counter, FindData*) {
  static_cast<std::atomic<int>*>(counter)->fetch_add(1);
  return 0;
}

TEST(VaultTeardown, FreeingASearchSlotWaitsForItsPins) {
  VaultSearchTable table;
  int64_t handle = -1;
  FindData* record = nullptr;
  ASSERT_EQ(table.Take(handle, record), 0);
  table.Unpin(handle);
  ASSERT_EQ(table.Pin(handle), record);
  std::atomic<int> closes{0};
  std::atomic<bool> unpinned{false};
  std::thread freer([&] {
    EXPECT_EQ(table.Free(handle, CountCloses, &closes), 0);
    // The record was closed only after the pin ended.
    EXPECT_TRUE(unpinned.load());
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(closes.load(), 0);
  // A slot being freed takes no new pins.
  EXPECT_EQ(table.Pin(handle), nullptr);
  unpinned = true;
  table.Unpin(handle);
  freer.join();
  EXPECT_EQ(closes.load(), 1);
  EXPECT_EQ(table.Free(handle, CountCloses, &closes), 9);
}

TEST(VaultTeardown, CloseAllWaitsForEverySlot) {
  VaultSearchTable table;
  std::vector<int64_t> handles(6);
  for (int64_t& handle : handles) {
    FindData* record = nullptr;
    ASSERT_EQ(table.Take(handle, record), 0);
  }
  std::atomic<int> closes{0};
  std::vector<std::thread> users;
  for (int64_t handle : handles)
    users.emplace_back([&table, handle] {
      std::this_thread::sleep_for(20ms);
      table.Unpin(handle);
    });
  table.CloseAll(CountCloses, &closes);
  EXPECT_EQ(closes.load(), 6);
  EXPECT_EQ(table.Count(), 0);
  for (std::thread& user : users) user.join();
}

}  // namespace
}  // namespace corvenna

namespace corvenna {
namespace {

// The maintenance thread flushes and compacts through the same storage
// events that application threads raise; each hook reads its own thread's
// event error.
TEST(VaultTeardown, MaintenanceEventsRaceApplicationCalls) {
  VaultObject vault;
  TestVaultSink sink(vault);
  ASSERT_EQ(vault.SetFileName("store"), 0);
  ASSERT_EQ(vault.SetUseStorageHooks(1), 0);
  ASSERT_EQ(vault.SetPathSeparator('/'), 0);
  ASSERT_EQ(vault.SetAutoCompactDelay(5), 0);
  ASSERT_EQ(vault.SetAutoCompactPercent(1), 0);
  ASSERT_EQ(vault.Open(0, 1), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&vault, t] {
      for (int i = 0; i < 40; ++i) {
        VaultCall call(vault);
        ASSERT_EQ(call.result(), 0);
        std::u16string path =
            u"/d" + std::u16string(1, u'a' + t) + std::u16string(1, u'a' + i % 26);
        int created = VaultApiCreateDirectory(call.context(), path.c_str(), 0, 0, 0, 0);
        EXPECT_TRUE(created == 0 || created == kVaultNameExists) << created;
        if (i % 3 == 0) {
          EXPECT_EQ(VaultApiDeleteDirectory(call.context(), path.c_str()), 0);
        }
        if (i % 10 == 0) std::this_thread::sleep_for(2ms);
      }
    });
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(vault.Close(0), 0);
  ASSERT_EQ(vault.Open(2, 1), 0);
  uint8_t exists = 0;
  ASSERT_EQ(VaultApiFileExists(vault.GetContext(), u"/dac", 0, &exists), 0);
  EXPECT_NE(exists, 0);
}

}  // namespace
}  // namespace corvenna
