// VaultObject's searches: listings with the getters, the slots handles
// name (reuse, highest free slot first, handles that name nothing), a
// search that finds nothing or one entry, and searches across a close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/vault/api/component/methods/methods_fixture.h"
#include "vault/objects/dir_find.h"

namespace corvenna {
namespace methods_test {
namespace {

// These tests walk vault directories through search handles and compare what is listed with what
// was created. FindFirst already stands on the first entry, so the loops read the current entry,
// then step with FindNext until found is 0, and close the handle. SearchTest checks listings,
// masks, queries and the numbering of handles on a small fixed tree. SearchWhileDeletingTest
// deletes entries between the steps of a walk and counts with multisets, so that an entry listed
// twice fails as well as one left out.
class SearchTest : public OpenVaultTest {
 protected:
  void SetUp() override {
    OpenVaultTest::SetUp();
    // The 1 lets the call create the missing parent /d as well.
    ASSERT_EQ(vault_.CreateDirectory("/d/sub", 1), 0);
    ASSERT_EQ(vault_.CreateDirectory("/empty", 0), 0);
    for (int i = 0; i < 5; ++i) {
      std::string path = "/d/f" + std::to_string(i);
      // File f<i> gets 100 * (i + 1) bytes, so the sizes run from 100 for f0 to 500 for f4 and
      // each size names its file. The temporary stream is closed at the end of the statement,
      // before any search starts.
      WriteAll(Create(path.c_str()).get(), Bytes(100 * (i + 1), i));
    }
  }

  // Returns a handle that already stands on the first entry, or -1 when nothing matched. The
  // caller reads that entry before it calls FindNext, or it is skipped.
  int64_t Open(const char* pattern, int attribute_mask = 0) {
    int64_t handle = 0;
    EXPECT_EQ(vault_.FindFirst(pattern, attribute_mask, 0, handle), 0) << pattern;
    return handle;
  }

  // Checks that a handle is refused by the step, a getter and the close alike. found starts at 7
  // so that the 0 must come from FindNext, and the error text is compared before another call can
  // replace it.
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
  // Mask 3 joins 1, files, and 2, directories.
  int64_t handle = Open("/d/*", 3);
  ASSERT_EQ(handle, 1);
  std::set<std::string> names;
  // Stands for the entry that FindFirst has found, so the body runs for it before the first step.
  int found = 1;
  while (found != 0) {
    const char* name = nullptr;
    const char* path = nullptr;
    uint32_t attributes = 0;
    int64_t size = -1;
    int64_t modified = 0;
    // Fields that are not wanted are passed as null pointers.
    ASSERT_EQ(vault_.GetFoundInfo(handle, &name, &path, &attributes, &size, nullptr, &modified,
                                  nullptr, nullptr, nullptr),
              0);
    // The set keeps its own copy of the name, so it does not depend on the handle's text after the
    // next step.
    names.insert(name);
    EXPECT_EQ(std::string(path), std::string("/d/") + name);
    if (std::string(name) == "sub") {
      EXPECT_EQ(attributes & 2, 2u);
    } else {
      // The digit in the name gives the size: for "f3" it is 100 * (3 + 1) = 400.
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
  // Each round counts the entry the search stands on and then steps. The fifth round counts the
  // last file, and its FindNext sets found to 0, so files ends at 5.
  for (found = 1; found != 0; ++files) ASSERT_EQ(vault_.FindNext(handle, found), 0);
  EXPECT_EQ(files, 5);
  ASSERT_EQ(vault_.FindClose(handle), 0);
}

TEST_F(SearchTest, NothingFoundIsNoErrorAndTakesNoSlot) {
  // Three ways to match nothing in a directory that exists: it is empty, the wildcard fits no
  // name, or the plain name is missing.
  for (const char* pattern : {"/empty/*", "/d/zz*", "/d/missing"}) {
    SCOPED_TRACE(pattern);
    int64_t handle = 5;
    EXPECT_EQ(vault_.FindFirst(pattern, 0, 0, handle), 0);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(vault_.Searches().CountInUse(), 0);
  }
  int64_t handle = 5;
  // A missing directory is an error, unlike a missing entry in an existing one, but the handle is
  // -1 in both cases.
  EXPECT_EQ(vault_.FindFirst("/nowhere/*", 0, 0, handle), kVaultPathNotFound);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(vault_.Searches().CountInUse(), 0);
  // Handle 1 shows that none of the searches above kept a slot.
  EXPECT_EQ(Open("/d/*"), 1);
}

TEST_F(SearchTest, AOneEntrySearchEndsAtItsNextStep) {
  // Without a wildcard the pattern names exactly one entry.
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
  // Reaching the end leaves no error behind.
  EXPECT_EQ(vault_.GetLastErrorCode(), 0);
  EXPECT_EQ(vault_.FindClose(handle), 0);
}

// The handle numbers themselves are under test: they start at 1 and are used again after a close,
// so a caller must drop a handle once it is closed.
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
  // Slots 2 and 1 are both taken again, so this search needs a new one.
  EXPECT_EQ(Open("/d/*"), 3);
  EXPECT_EQ(vault_.Searches().CountInUse(), 3);
}

TEST_F(SearchTest, HandlesThatNameNoSearchGiveBadDescriptor) {
  Open("/d/*");
  // 0 and -1 lie below the first handle, 2 is one past the only open search, and 2^40 does not fit
  // in 32 bits.
  for (int64_t handle : {int64_t{0}, int64_t{-1}, int64_t{2}, int64_t{1} << 40}) {
    SCOPED_TRACE(handle);
    ExpectNoSearch(handle);
  }
}

TEST_F(SearchTest, AQuerySearchFindsWhatItsExpressionSelects) {
  int64_t handle = 0;
  // The sizes 300, 400 and 500 of f2, f3 and f4 pass the test; f0 with 100 and f1 with 200 do not.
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
  // The close succeeds although two searches are still open.
  ASSERT_EQ(vault_.Close(0), 0);
  ASSERT_EQ(vault_.Open(2, 1), 0);
  EXPECT_EQ(vault_.Searches().CountInUse(), 0);
  // The old handle 2 must not come back to life in the reopened vault, whose numbering starts
  // again at 1.
  ExpectNoSearch(second);
  EXPECT_EQ(Open("/d/*"), 1);
}

// A search walks a directory of many files, each with a stream, on small
// pages so that its index has several levels, while entries are deleted
// under it.
class SearchWhileDeletingTest : public OpenVaultTest {
 protected:
  static constexpr int kEntries = 24;

  // Does not call OpenVaultTest::SetUp, which would open the vault with 4096-byte pages; the small
  // page size has to be set before the vault is created.
  void SetUp() override {
    ASSERT_EQ(OpenNew(&vault_, VaultPath(), 512), 0);
    ASSERT_EQ(vault_.CreateDirectory("/d", 0), 0);
    for (int i = 0; i < kEntries; ++i) {
      std::string digits = std::to_string(i);
      // Padding to three digits (f007, f023) makes the order of the names the order of the
      // numbers, so a position in names_ is also the position in the index.
      names_.push_back("f" + std::string(3 - digits.size(), '0') + digits);
    }
  }

  static std::string Path(const std::string& name) { return "/d/" + name; }

  // Create replaces a file that is there, so calling this before each case brings back what the
  // last case deleted.
  void Populate() {
    for (const std::string& name : names_) {
      Create(Path(name).c_str());
      // The ":s" after the path names a stream of the file, here with 10 bytes that are the same
      // for every file.
      WriteAll(Create((Path(name) + ":s").c_str()).get(), Bytes(10, 1));
    }
  }

  // Returns a copy, so the name stays usable after deletions and steps; it is empty if the getter
  // gave no name.
  std::string Found(int64_t handle) {
    const char* name = nullptr;
    EXPECT_EQ(vault_.GetFoundName(handle, name), 0);
    return name == nullptr ? std::string() : std::string(name);
  }

  std::vector<std::string> names_;  // in index order
};

TEST_F(SearchWhileDeletingTest, EveryEntryNotDeletedBeforeItsTurnIsListedOnce) {
  // After each entry found a case deletes the entries at the index
  // positions it gives, each once its stream was read (which holds the
  // file's node for a while): the walk must list every entry still there
  // at its turn, once.
  struct Case {
    const char* what;
    // Takes the position of the entry just found and gives the positions to delete. A position may
    // lie past the end, such as 24 after the last entry 23; the loop skips it.
    std::function<std::vector<int>(int)> deletes;
  };
  const Case cases[] = {
      {"the current entry", [](int at) { return std::vector<int>{at}; }},
      {"the next entry", [](int at) { return std::vector<int>{at + 1}; }},
      {"the current and the next",
       [](int at) {
         return std::vector<int>{at, at + 1};
       }},
      {"every entry at the first",
       [](int at) {
         std::vector<int> all;
         // Only the first entry found, at position 0, gives a list, so this case must list f000
         // and nothing else.
         for (int i = 0; at == 0 && i < kEntries; ++i) all.push_back(i);
         return all;
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Populate();
    std::set<std::string> deleted;
    std::multiset<std::string> listed;
    int64_t handle = 0;
    ASSERT_EQ(vault_.FindFirst("/d/*", 1, 0, handle), 0);
    ASSERT_GE(handle, 1);
    for (int found = 1; found != 0;) {
      std::string name = Found(handle);
      ASSERT_EQ(deleted.count(name), 0u) << name;
      listed.insert(name);
      int at = static_cast<int>(std::find(names_.begin(), names_.end(), name) - names_.begin());
      for (int victim : test.deletes(at)) {
        if (victim >= kEntries || deleted.count(names_[victim]) != 0) continue;
        std::string path = Path(names_[victim]);
        Stream* stream = nullptr;
        ASSERT_EQ(vault_.OpenFile((path + ":s").c_str(), 2, 1, 0, nullptr, stream), 0);
        EXPECT_EQ(ReadAll(stream), Bytes(10, 1));
        // The stream is closed before its file is deleted.
        delete stream;
        ASSERT_EQ(vault_.DeleteFile(path.c_str()), 0) << path;
        deleted.insert(names_[victim]);
      }
      ASSERT_EQ(vault_.FindNext(handle, found), 0) << "after " << name;
    }
    EXPECT_EQ(vault_.FindClose(handle), 0);
    std::multiset<std::string> expected;
    // Expected are the entries never deleted and those listed before they were deleted, once each.
    // When each entry deletes the next one, f000 removes f001, f002 removes f003 and so on, which
    // leaves the 12 even entries.
    for (const std::string& name : names_)
      if (deleted.count(name) == 0 || listed.count(name) != 0) expected.insert(name);
    EXPECT_EQ(listed, expected);
  }
}

// A recursive walk holds the directories it is inside: entries deleted in
// them, ahead of it in an enclosing one, or in a directory not reached yet
// are passed over, and a directory it is inside cannot go under it.
TEST_F(SearchWhileDeletingTest, ARecursiveWalkListsWhatIsLeftAtItsTurnOnce) {
  for (const char* directory : {"/t/a", "/t/b", "/t/c"})
    ASSERT_EQ(vault_.CreateDirectory(directory, 1), 0);
  std::set<std::string> files = {"/t/a/x0", "/t/a/x1", "/t/a/x2", "/t/b/y0",
                                 "/t/b/y1", "/t/b/y2", "/t/z"};
  for (const std::string& file : files) WriteAll(Create(file.c_str()).get(), Bytes(10, 2));
  // What is deleted besides each file when it is found.
  const std::map<std::string, std::string> ahead = {
      {"/t/a/x0", "/t/z"}, {"/t/a/x1", "/t/b/y1"}, {"/t/b/y0", "/t/b/y2"}};
  int64_t handle = 0;
  ASSERT_EQ(vault_.FindFirst("/t/*", 3, kFindName | kFindFullPath | kFindRecursive, handle), 0);
  std::multiset<std::string> listed;
  std::set<std::string> deleted;
  for (int found = 1; found != 0;) {
    const char* path = nullptr;
    ASSERT_EQ(vault_.GetFoundInfo(handle, nullptr, &path, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr),
              0);
    // Copied because the path is still needed after the deletions and the step.
    std::string found_path = path;
    ASSERT_EQ(deleted.count(found_path), 0u) << found_path;
    listed.insert(found_path);
    if (files.count(found_path) != 0) {
      ASSERT_EQ(vault_.DeleteFile(found_path.c_str()), 0) << found_path;
      deleted.insert(found_path);
      // The pairs cover three places: x0 removes /t/z from the enclosing directory, x1 removes y1
      // from a directory not entered yet, and y0 removes y2 from the directory being walked.
      if (auto other = ahead.find(found_path); other != ahead.end()) {
        ASSERT_EQ(vault_.DeleteFile(other->second.c_str()), 0) << other->second;
        deleted.insert(other->second);
      }
    } else if (found_path == "/t/c") {
      // /t/c is empty, so its content is not what stops the deletion.
      EXPECT_NE(vault_.DeleteFile("/t/c"), 0);  // the walk is inside it
    }
    ASSERT_EQ(vault_.FindNext(handle, found), 0) << "after " << found_path;
  }
  EXPECT_EQ(vault_.FindClose(handle), 0);
  // Of the 3 directories and 7 files, the three files deleted ahead of the walk (/t/z, /t/b/y1 and
  // /t/b/y2) are missing, which leaves 7 entries.
  EXPECT_EQ(listed, (std::multiset<std::string>{"/t/a", "/t/a/x0", "/t/a/x1", "/t/a/x2", "/t/b",
                                                "/t/b/y0", "/t/c"}));
  // With the search closed nothing holds the directories any more, so even /t/c, refused above,
  // can be deleted.
  for (const char* directory : {"/t/a", "/t/b", "/t/c"}) {
    int empty = 0;
    ASSERT_EQ(vault_.IsDirectoryEmpty(directory, empty), 0);
    EXPECT_EQ(empty, 1) << directory;
    EXPECT_EQ(vault_.DeleteFile(directory), 0) << directory;
  }
}

}  // namespace
}  // namespace methods_test
}  // namespace corvenna
