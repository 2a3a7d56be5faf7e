// VaultObject's searches: listings with the getters, the slots handles
// name (reuse, highest free slot first, handles that name nothing), a
// search that finds nothing or one entry, and searches across a close.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "tests/vault/api/component/methods/methods_fixture.h"

namespace corvenna {
namespace methods_test {
namespace {

class SearchTest : public OpenVaultTest {
 protected:
  void SetUp() override {
    OpenVaultTest::SetUp();
    ASSERT_EQ(vault_.CreateDirectory("/d/sub", 1), 0);
    ASSERT_EQ(vault_.CreateDirectory("/empty", 0), 0);
    for (int i = 0; i < 5; ++i) {
      std::string path = "/d/f" + std::to_string(i);
      WriteAll(Create(path.c_str()).get(), Bytes(100 * (i + 1), i));
    }
  }

  int64_t Open(const char* pattern, int attribute_mask = 0) {
    int64_t handle = 0;
    EXPECT_EQ(vault_.FindFirst(pattern, attribute_mask, 0, handle), 0) << pattern;
    return handle;
  }

  void ExpectNoSearch(int64_t handle) {
    int found = 7;
    const char* name = nullptr;
    EXPECT_EQ(vault_.FindNext(handle, found), EBADF) << handle;
    EXPECT_EQ(found, 0);
    EXPECT_STREQ(vault_.GetLastError(), strerror(EBADF));
    EXPECT_EQ(vault_.GetFoundName(handle, name), EBADF);
    EXPECT_EQ(vault_.FindClose(handle), EBADF);
  }
};

TEST_F(SearchTest, AListingGivesEveryEntryWithItsFieldsThenEndsCleanly) {
  int64_t handle = Open("/d/*", 3);
  ASSERT_EQ(handle, 1);
  std::set<std::string> names;
  int found = 1;
  while (found != 0) {
    const char* name = nullptr;
    const char* path = nullptr;
    uint32_t attributes = 0;
    int64_t size = -1;
    int64_t modified = 0;
    ASSERT_EQ(vault_.GetFoundInfo(handle, &name, &path, &attributes, &size, nullptr, &modified,
                                  nullptr, nullptr, nullptr),
              0);
    names.insert(name);
    EXPECT_EQ(std::string(path), std::string("/d/") + name);
    if (std::string(name) == "sub") {
      EXPECT_EQ(attributes & 2, 2u);
    } else {
      EXPECT_EQ(size, 100 * (name[1] - '0' + 1)) << name;
      EXPECT_GT(modified, 0);
    }
    ASSERT_EQ(vault_.FindNext(handle, found), 0);
  }
  EXPECT_EQ(names, (std::set<std::string>{"f0", "f1", "f2", "f3", "f4", "sub"}));
  // Past the end it stays at the end.
  ASSERT_EQ(vault_.FindNext(handle, found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(vault_.FindClose(handle), 0);
}

TEST_F(SearchTest, TheAttributeMaskChoosesDirectoriesOrFiles) {
  int64_t handle = 0;
  ASSERT_EQ(vault_.FindFirst("/d/*", 2, 0, handle), 0);
  const char* name = nullptr;
  ASSERT_EQ(vault_.GetFoundName(handle, name), 0);
  EXPECT_STREQ(name, "sub");
  int found = 1;
  ASSERT_EQ(vault_.FindNext(handle, found), 0);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(vault_.FindClose(handle), 0);

  ASSERT_EQ(vault_.FindFirst("/d/*", 1, 0, handle), 0);
  int files = 0;
  for (found = 1; found != 0; ++files) ASSERT_EQ(vault_.FindNext(handle, found), 0);
  EXPECT_EQ(files, 5);
  ASSERT_EQ(vault_.FindClose(handle), 0);
}

TEST_F(SearchTest, NothingFoundIsNoErrorAndTakesNoSlot) {
  for (const char* pattern : {"/empty/*", "/d/zz*", "/d/missing"}) {
    SCOPED_TRACE(pattern);
    int64_t handle = 5;
    EXPECT_EQ(vault_.FindFirst(pattern, 0, 0, handle), 0);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(vault_.Searches().CountInUse(), 0);
  }
  int64_t handle = 5;
  EXPECT_EQ(vault_.FindFirst("/nowhere/*", 0, 0, handle), kVaultPathNotFound);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(vault_.Searches().CountInUse(), 0);
  EXPECT_EQ(Open("/d/*"), 1);
}

TEST_F(SearchTest, AOneEntrySearchEndsAtItsNextStep) {
  int64_t handle = Open("/d/f3");
  ASSERT_GE(handle, 1);
  const char* name = nullptr;
  ASSERT_EQ(vault_.GetFoundName(handle, name), 0);
  EXPECT_STREQ(name, "f3");
  int64_t size = 0;
  ASSERT_EQ(vault_.GetFoundSize(handle, size), 0);
  EXPECT_EQ(size, 400);
  int found = 7;
  EXPECT_EQ(vault_.FindNext(handle, found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(vault_.GetLastErrorCode(), 0);
  EXPECT_EQ(vault_.FindClose(handle), 0);
}

TEST_F(SearchTest, SlotsAreReusedHighestFreeFirst) {
  int64_t first = Open("/d/*");
  int64_t second = Open("/d/*");
  ASSERT_EQ(first, 1);
  ASSERT_EQ(second, 2);
  // A closed search's handle names nothing; the next search takes its slot.
  ASSERT_EQ(vault_.FindClose(first), 0);
  ExpectNoSearch(first);
  EXPECT_EQ(Open("/d/*"), 1);
  // Both closed (the later first): a new search takes the higher slot.
  ASSERT_EQ(vault_.FindClose(2), 0);
  ASSERT_EQ(vault_.FindClose(1), 0);
  EXPECT_EQ(Open("/d/*"), 2);
  EXPECT_EQ(Open("/d/*"), 1);
  EXPECT_EQ(Open("/d/*"), 3);
  EXPECT_EQ(vault_.Searches().CountInUse(), 3);
}

TEST_F(SearchTest, HandlesThatNameNoSearchGiveBadDescriptor) {
  Open("/d/*");
  for (int64_t handle : {int64_t{0}, int64_t{-1}, int64_t{2}, int64_t{1} << 40}) {
    SCOPED_TRACE(handle);
    ExpectNoSearch(handle);
  }
}

TEST_F(SearchTest, AQuerySearchFindsWhatItsExpressionSelects) {
  int64_t handle = 0;
  ASSERT_EQ(vault_.FindByQuery("/d", "Size > 250", 0, handle), 0);
  std::set<std::string> names;
  for (int found = 1; found != 0;) {
    const char* name = nullptr;
    ASSERT_EQ(vault_.GetFoundName(handle, name), 0);
    names.insert(name);
    ASSERT_EQ(vault_.FindNext(handle, found), 0);
  }
  EXPECT_EQ(names, (std::set<std::string>{"f2", "f3", "f4"}));
  EXPECT_EQ(vault_.FindClose(handle), 0);
}

TEST_F(SearchTest, TheVaultsCloseEndsItsSearches) {
  Open("/d/*");
  int64_t second = Open("/d/*");
  ASSERT_EQ(vault_.Close(0), 0);
  ASSERT_EQ(vault_.Open(2, 1), 0);
  EXPECT_EQ(vault_.Searches().CountInUse(), 0);
  ExpectNoSearch(second);
  EXPECT_EQ(Open("/d/*"), 1);
}

}  // namespace
}  // namespace methods_test
}  // namespace corvenna
