// Creating a file while allocations fail: a create that reports a failure
// leaves no file, also when the failure came after the new file was
// committed, while its handle was being opened.
#include <gtest/gtest.h>

#include <string>

#include "tests/foundation/allocation/wrapped_allocator.h"
#include "tests/vault/api/namespace/full_listing.h"

namespace corvenna {
namespace namespace_test {
namespace {

namespace heap = wrapped_allocator;

const std::string kDirectory = "d/";

TEST(CreateOutOfMemory, AFailedCreateLeavesNoFile) {
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(CreateDirectory(vault, u"/d"), kVaultOk);
  const Listing before = FullListing(vault);
  FileCreateRequest request;
  request.access = kReadWrite;
  request.encryption = 2;
  request.password = reinterpret_cast<const uint8_t*>("key");
  request.password_length = 3;
  int failures = 0;
  for (int successes = 0;; ++successes) {
    SCOPED_TRACE(testing::Message() << "allocation " << successes);
    FileHandle* made = nullptr;
    heap::FailAllocationAfter(successes);
    const int result = VaultCreateFile(vault.context(), u"/d/g", request, &made);
    const bool pending = heap::AllocationFailurePending();
    heap::FailAllocationAfter(-1);
    Handle handle(made);
    if (pending) {
      ASSERT_EQ(result, kVaultOk);
      break;
    }
    if (result == kVaultOk) {
      handle.reset();
      ASSERT_EQ(VaultDeleteFile(vault.context(), u"/d/g"), kVaultOk);
      continue;
    }
    ++failures;
    EXPECT_EQ(handle, nullptr);
    // The directory's times keep the create and the removal.
    Listing after = FullListing(vault);
    after[kDirectory] = before.at(kDirectory);
    ASSERT_EQ(Differences(before, after), "") << "result " << result;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace namespace_test
}  // namespace corvenna
