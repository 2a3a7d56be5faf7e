// Close takes the registry down before the transaction manager: an
// operation still running on another thread holds the close up while
// new ones are refused, and the manager is still there for it; a
// transaction still open when the close starts ends normally before the
// manager goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/vault/storage/lifecycle/lifecycle_fixture.h"
#include "tests/vault/support/watchdog.h"
#include "vault/objects/object_registry.h"

namespace corvenna {
namespace {

using namespace lifecycle_test;

TEST(VaultLifecycle, CloseWaitsForRunningOperationsWhileTheManagerStillStands) {
  Watchdog watchdog("close order", std::chrono::seconds(60));
  CrashStorage storage;
  ContextPtr context = NewContext();
  storage.Install(context.get());
  ASSERT_EQ(VaultFormat(context.get(), 1, 4096, nullptr, 0, 1), kVaultOk);
  ObjectRegistry* registry = &context->registry;
  ASSERT_EQ(EnterOperation(registry), kVaultOk);
  std::atomic<bool> manager_stood{false};
  std::thread operation([&] {
    // Once the close refuses new operations, it is waiting for this one.
    for (;;) {
      if (EnterOperation(registry) == kVaultFileClosedUnexpectedly) break;
      LeaveOperation(registry);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    manager_stood = TxnManagerReady(&context->transactions);
    LeaveOperation(registry);
  });
  EXPECT_EQ(VaultClose(context.get()), kVaultOk);
  operation.join();
  EXPECT_TRUE(manager_stood.load());
  EXPECT_EQ(StoredHeaderField(storage.Bytes(), kHeaderSessionMarker), 0u);
}

TEST(VaultLifecycle, ATransactionOpenWhenCloseStartsEndsBeforeTheManagerGoes) {
  Watchdog watchdog("close with a transaction", std::chrono::seconds(60));
  CrashStorage storage;
  ContextPtr context = NewContext();
  storage.Install(context.get());
  ASSERT_EQ(VaultFormat(context.get(), 1, 4096, nullptr, 0, 1), kVaultOk);
  Transaction* transaction = nullptr;
  ASSERT_EQ(VaultBeginTransaction(context.get(), &transaction), kVaultOk);
  uint32_t page = 0;
  std::atomic<int> late{1};
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PageDescriptor* created = nullptr;
    int result = TxnCreatePage(transaction, 0, &created, kBTreePageType, kLockCreated);
    if (result == kVaultOk) {
      page = created->PageNumber();
      uint32_t tag = 77;
      std::memcpy(created->buffer + kTagOffset, &tag, 4);
      result = TxnMarkPageChanged(transaction, created, 1);
    }
    TxnFinish(transaction, &result);
    late = result;
  });
  EXPECT_EQ(VaultClose(context.get()), kVaultOk);
  writer.join();
  ASSERT_EQ(late.load(), kVaultOk);
  // The commit it waited for is in the closed vault.
  ContextPtr reopened = NewContext();
  storage.Install(reopened.get());
  ASSERT_EQ(VaultOpen(reopened.get(), 1), kVaultOk);
  EXPECT_EQ(TagOf(reopened.get(), page), 77u);
}

}  // namespace
}  // namespace corvenna
