// Searches: name masks against fnmatch(3), the literal-prefix walk, single
// lookups, listings, search handles of closed vaults, and query searches
// checked against the same predicate over a full listing.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/vault/api/namespace/namespace_fixture.h"
#include "vault/api/vault_find.h"
#include "vault/objects/tags.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/file_times.h"

namespace corvenna {
namespace namespace_test {
namespace {

// Every name a search returns, in order; the search's own result when it
// fails before the first. *kept tells whether find first kept a handle.
int Names(VaultContext* context, const std::function<int(FindData*)>& first,
          std::vector<std::string>* names, bool* kept = nullptr) {
  names->clear();
  FindData data{};
  int result = first(&data);
  if (kept != nullptr) *kept = data.cursor != nullptr;
  if (result != kVaultOk) return result;
  names->push_back(U8(std::u16string(data.name, data.name_length)));
  while (data.cursor != nullptr && (result = VaultFindNext(context, &data)) == kVaultOk)
    names->push_back(U8(std::u16string(data.name, data.name_length)));
  if (data.cursor != nullptr) VaultFindClose(context, &data);
  FindDataClear(&data);
  return result == kVaultNoMoreFiles || result == kVaultOk ? kVaultOk : result;
}

int MaskNames(ObjectVault& vault, const std::u16string& path, std::vector<std::string>* names,
              uint32_t flags = 0, bool* kept = nullptr) {
  return Names(
      vault.context(),
      [&](FindData* data) { return VaultFindFirst(vault.context(), path.c_str(), 0, flags, data); },
      names, kept);
}

std::vector<std::string> Words(const std::string& alphabet, size_t longest) {
  std::vector<std::string> words;
  std::vector<std::string> level{""};
  for (size_t length = 1; length <= longest; ++length) {
    std::vector<std::string> next;
    for (const std::string& stem : level)
      for (char unit : alphabet) next.push_back(stem + unit);
    words.insert(words.end(), next.begin(), next.end());
    level = next;
  }
  return words;
}

struct MaskCase {
  uint8_t case_mode;
  std::string name_alphabet;
  int fnmatch_flags;
};

class MaskOracle : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskOracle, FindReturnsExactlyTheNamesFnmatchAccepts) {
  const MaskCase& test = GetParam();
  ObjectVault vault(1024, test.case_mode);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(CreateDirectory(vault, u"/m"), kVaultOk);
  std::vector<std::string> names = Words(test.name_alphabet, 4);
  for (const std::string& name : names) ASSERT_EQ(CreateFile(vault, U16("/m/" + name)), kVaultOk);
  int masks = 0;
  for (const std::string& mask : Words("abAB*?", 4)) {
    if (mask.find_first_of("*?") == std::string::npos) continue;  // single lookups elsewhere
    ++masks;
    std::set<std::string> expected;
    for (const std::string& name : names)
      if (fnmatch(mask.c_str(), name.c_str(), test.fnmatch_flags) == 0) expected.insert(name);
    std::vector<std::string> found;
    int result = MaskNames(vault, U16("/m/" + mask), &found);
    ASSERT_EQ(result, expected.empty() ? kVaultNoMoreFiles : kVaultOk) << mask;
    std::set<std::string> found_set(found.begin(), found.end());
    EXPECT_EQ(found_set.size(), found.size()) << mask;
    ASSERT_EQ(found_set, expected) << mask;
  }
  std::printf("case mode %u: %d masks over %zu names\n", test.case_mode, masks, names.size());
}

INSTANTIATE_TEST_SUITE_P(CaseModes, MaskOracle,
                         ::testing::Values(MaskCase{1, "abA", 0}, MaskCase{0, "ab", FNM_CASEFOLD},
                                           MaskCase{2, "ab", FNM_CASEFOLD}),
                         [](const ::testing::TestParamInfo<MaskCase>& info) {
                           return "Mode" + std::to_string(info.param.case_mode);
                         });

TEST(MaskSearch, TheLiteralPrefixWalkPassesNamesThatDifferOnlyInCase) {
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  for (const char* name : {"AB0", "ab1", "ab2", "AB3", "ab4", "ac", "b"})
    ASSERT_EQ(CreateFile(vault, U16(std::string("/") + name)), kVaultOk);
  std::vector<std::string> found;
  ASSERT_EQ(MaskNames(vault, u"/ab*", &found), kVaultOk);
  EXPECT_EQ(found, (std::vector<std::string>{"ab1", "ab2", "ab4"}));
  ASSERT_EQ(MaskNames(vault, u"/ab*", &found, kFindIgnoreCase), kVaultOk);
  EXPECT_EQ(found, (std::vector<std::string>{"AB0", "ab1", "ab2", "AB3", "ab4"}));
  EXPECT_EQ(MaskNames(vault, u"/x*", &found), kVaultNoMoreFiles);
}

// Where masks part from fnmatch: a trailing ".*" or, for a name without a
// dot, a trailing '.' matches the end of the name.
TEST(MaskSearch, TrailingDotRulesLetDotlessNamesMatch) {
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  for (const char* name : {"a", "a.b", "readme", "report.txt"})
    ASSERT_EQ(CreateFile(vault, U16(std::string("/") + name)), kVaultOk);
  struct Case {
    std::u16string mask;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {u"*.txt", {"report.txt"}},
      {u"r?port*", {"report.txt"}},
      {u"*.*", {"a", "a.b", "readme", "report.txt"}},
      {u"readme.*", {"readme"}},
      {u"r*.", {"readme"}},
      {u"a*", {"a", "a.b"}},
      {u"a?", {}},
  };
  for (const Case& test : cases) {
    std::vector<std::string> found;
    int result = MaskNames(vault, u"/" + test.mask, &found);
    EXPECT_EQ(result, test.names.empty() ? kVaultNoMoreFiles : kVaultOk) << U8(test.mask);
    EXPECT_EQ(found, test.names) << U8(test.mask);
  }
}

TEST(MaskSearch, ANameWithoutWildcardsIsLookedUpAloneAndKeepsNoHandle) {
  ObjectVault vault(512, 2);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(CreateFile(vault, u"/File"), kVaultOk);
  ASSERT_EQ(CreateDirectory(vault, u"/dir"), kVaultOk);
  std::vector<std::string> found;
  bool kept = true;
  ASSERT_EQ(MaskNames(vault, u"/file", &found, 0, &kept), kVaultOk);
  EXPECT_EQ(found, std::vector<std::string>{"file"});
  EXPECT_FALSE(kept);
  EXPECT_EQ(MaskNames(vault, u"/missing", &found, 0, &kept), kVaultNoMoreFiles);
  EXPECT_FALSE(kept);
  // Files and streams only, unless the mask asks for directories.
  EXPECT_EQ(MaskNames(vault, u"/dir", &found), kVaultNoMoreFiles);
  ASSERT_EQ(Names(
                vault.context(),
                [&](FindData* data) {
                  return VaultFindFirst(vault.context(), u"/dir", kAttrDirectory, 0, data);
                },
                &found),
            kVaultOk);
  EXPECT_EQ(MaskNames(vault, u"/none/*", &found), kVaultPathNotFound);
}

TEST(MaskSearch, AMaskAfterAColonListsTheFilesStreams) {
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(CreateFile(vault, u"/f"), kVaultOk);
  ASSERT_EQ(CreateFile(vault, u"/f:s1"), kVaultOk);
  ASSERT_EQ(CreateFile(vault, u"/f:s2"), kVaultOk);
  std::vector<std::string> found;
  ASSERT_EQ(MaskNames(vault, u"/f:*", &found), kVaultOk);
  EXPECT_EQ(found, (std::vector<std::string>{"s1", "s2"}));
  FindData data{};
  ASSERT_EQ(VaultFindFirst(vault.context(), u"/f:s?", 0, kFindFullPath, &data), kVaultOk);
  EXPECT_EQ(std::u16string(data.full_path), u"/f:s1");
  EXPECT_EQ(VaultFindClose(vault.context(), &data), kVaultOk);
}

TEST(DirectorySearch, ListsEveryEntryButTheHiddenDirectoryAndRecursesWhenAsked) {
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(CreateDirectory(vault, u"/d"), kVaultOk);
  ASSERT_EQ(CreateFile(vault, u"/d/x"), kVaultOk);
  ASSERT_EQ(CreateFile(vault, u"/f"), kVaultOk);
  ASSERT_EQ(CreateFile(vault, u"/gone"), kVaultOk);
  {
    HeldObject held(vault, u"/gone");
    ASSERT_EQ(VaultDeleteFileDeferred(vault.context(), u"/gone"), kVaultOk);
    auto list = [&](const char16_t* path, uint32_t flags, std::vector<std::string>* names) {
      return Names(
          vault.context(),
          [&](FindData* data) {
            return VaultFindFirstInDirectory(vault.context(), path, flags, data);
          },
          names);
    };
    std::vector<std::string> found;
    ASSERT_EQ(list(u"/", 0, &found), kVaultOk);
    EXPECT_EQ(found, (std::vector<std::string>{"d", "f"}));
    ASSERT_EQ(list(u"", kFindRecursive, &found), kVaultOk);
    EXPECT_EQ(found, (std::vector<std::string>{"d", "x", "f"}));
    ASSERT_EQ(MaskNames(vault, u"/*", &found, kFindRecursive), kVaultOk);
    EXPECT_EQ(found, (std::vector<std::string>{"x", "f"}));
    ASSERT_EQ(list(u"/d", kFindDotEntries, &found), kVaultOk);
    EXPECT_EQ(found, (std::vector<std::string>{".", "..", "x"}));
  }
}

TEST(SearchHandle, AHandleOfAClosedOrAnotherVaultIsRefused) {
  ObjectVault vault(512, 1);
  ObjectVault other(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(other.Format(), kVaultOk);
  for (const char16_t* path : {u"/a1", u"/a2", u"/a3"})
    ASSERT_EQ(CreateFile(vault, path), kVaultOk);
  FindData data{};
  ASSERT_EQ(VaultFindFirst(vault.context(), u"/a*", 0, 0, &data), kVaultOk);
  ASSERT_NE(data.cursor, nullptr);
  EXPECT_EQ(VaultFindNext(other.context(), &data), kVaultFileClosedUnexpectedly);
  EXPECT_EQ(data.cursor, nullptr);

  ASSERT_EQ(VaultFindFirst(vault.context(), u"/a*", 0, 0, &data), kVaultOk);
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_EQ(VaultFindNext(vault.context(), &data), kVaultFileClosedUnexpectedly);
  EXPECT_EQ(data.cursor, nullptr);

  // The same context closed and opened again: its cursors are gone too.
  ASSERT_EQ(VaultFindFirst(vault.context(), u"/a*", 0, 0, &data), kVaultOk);
  ASSERT_EQ(VaultClose(vault.context()), kVaultOk);
  vault.storage().Install(vault.context());
  ASSERT_EQ(VaultOpen(vault.context(), 0), kVaultOk);
  EXPECT_EQ(VaultFindNext(vault.context(), &data), kVaultFileClosedUnexpectedly);
  EXPECT_EQ(VaultFindClose(vault.context(), &data), kVaultOk);
}

TEST(FileInfo, FillsThePathsOfWhatThePathNames) {
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(CreateDirectory(vault, u"/d"), kVaultOk);
  ASSERT_EQ(CreateFile(vault, u"/d/f"), kVaultOk);
  FindData data{};
  EXPECT_EQ(VaultGetFileInfo(vault.context(), u"/d/f", kFindName | kFindRecursive, 0, &data),
            kVaultInvalidParameter);
  ASSERT_EQ(VaultGetFileInfo(vault.context(), u"d\\f", kFindName | kFindFullPath | kFindAttributes,
                             0, &data),
            kVaultOk);
  EXPECT_EQ(std::u16string(data.full_path), u"/d/f");
  EXPECT_EQ(std::u16string(data.name), u"f");
  EXPECT_EQ(data.attributes, kAttrFile);
  ASSERT_EQ(CreateFile(vault, u"/d/f:s"), kVaultOk);
  ASSERT_EQ(VaultGetFileInfo(vault.context(), u"/d/f:s", kFindFullPath | kFindAttributes, 0, &data),
            kVaultOk);
  EXPECT_EQ(std::u16string(data.full_path), u"/d/f:s");
  EXPECT_EQ(data.attributes, kAttrFile | kAttrStream);
  ASSERT_EQ(VaultGetFileInfo(vault.context(), u"", kFindFullPath, 0, &data), kVaultOk);
  EXPECT_EQ(std::u16string(data.full_path), u"/");
  EXPECT_EQ(VaultGetFileInfo(vault.context(), u"/d/none", kFindName, 0, &data), kVaultFileNotFound);
  FindDataClear(&data);
}

// --- Query searches ---------------------------------------------------------

struct Entry {
  std::string name;
  uint32_t attributes;
  FileTicks creation;
  FileTicks last_access;
  bool has_priority;
  int64_t priority;
};

class QuerySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(CreateDirectory(vault_, u"/q"), kVaultOk);
    for (const char* name : {"/q/sub1", "/q/sub2"})
      ASSERT_EQ(CreateDirectory(vault_, U16(name)), kVaultOk);
    for (const char* name : {"/q/a.txt", "/q/b.txt", "/q/c.log"})
      ASSERT_EQ(CreateFile(vault_, U16(name)), kVaultOk);
    ASSERT_EQ(CreateLink(vault_, u"/q/link", u"/q/a.txt"), kVaultOk);
    SetPriority(u"/q/a.txt", 5);
    SetPriority(u"/q/sub1", 9);
    // An access after creation.
    ASSERT_EQ(vault_.Run([&](Transaction* transaction) {
      ResolvedPath resolved;
      int result =
          VaultResolvePath(vault_.context(), transaction, u"/q/b.txt", ResolveRequest{}, &resolved);
      if (result != kVaultOk) return result;
      ObjectInfoChange change{};
      change.last_access = TicksNow() + 123456789;
      {
        ObjectLockGuard guard(resolved.node);
        result = ObjectSetInfo(resolved.node, transaction, kInfoLastAccess, change);
      }
      ResolvedPathRelease(&resolved);
      return result;
    }),
              kVaultOk);
  }

  void SetPriority(const std::u16string& path, int64_t value) {
    ASSERT_EQ(vault_.Run([&](Transaction* transaction) {
      ResolvedPath resolved;
      int result = VaultResolvePath(vault_.context(), transaction, path.c_str(), ResolveRequest{},
                                    &resolved);
      if (result != kVaultOk) return result;
      uint8_t bytes[8];
      StoreLe64(bytes, static_cast<uint64_t>(value));
      {
        ObjectLockGuard guard(resolved.node);
        result = ObjectSetTag(resolved.node, transaction, u"Priority", 8, 0, 0xD000, 0xD3FF, 4,
                              bytes, 8);
      }
      ResolvedPathRelease(&resolved);
      return result;
    }),
              kVaultOk);
  }

  // The full listing, with the tag each entry holds.
  std::vector<Entry> Listing() {
    std::vector<Entry> entries;
    FindData data{};
    int result = VaultFindFirstInDirectory(vault_.context(), u"/q",
                                           kFindName | kFindAttributes | kFindTimes, &data);
    while (result == kVaultOk) {
      Entry entry{U8(std::u16string(data.name, data.name_length)),
                  data.attributes,
                  data.creation,
                  data.last_access,
                  false,
                  0};
      entries.push_back(entry);
      result = VaultFindNext(vault_.context(), &data);
    }
    EXPECT_EQ(result, kVaultNoMoreFiles);
    for (Entry& entry : entries) {
      entry.has_priority = entry.name == "a.txt" || entry.name == "sub1";
      entry.priority = entry.name == "a.txt" ? 5 : 9;
    }
    return entries;
  }

  std::vector<std::string> Query(const std::u16string& query) {
    std::vector<std::string> names;
    EXPECT_EQ(Names(
                  vault_.context(),
                  [&](FindData* data) {
                    return VaultFindFirstWithQuery(vault_.context(), u"/q", query.c_str(), 0, data);
                  },
                  &names),
              kVaultOk)
        << U8(query);
    return names;
  }

  ObjectVault vault_{512, 1};
};

TEST_F(QuerySearch, ReturnsTheEntriesWhosePredicateHoldsOverTheListing) {
  struct Case {
    std::u16string query;
    std::function<bool(const Entry&)> holds;
  };
  const Case cases[] = {
      {u"IsDirectory = True", [](const Entry& e) { return (e.attributes & kAttrDirectory) != 0; }},
      {u"isfile and not IsLink", [](const Entry& e) { return e.attributes == kAttrFile; }},
      {u"IsLink", [](const Entry& e) { return (e.attributes & kAttrLink) != 0; }},
      {u"FileName like '%.txt'", [](const Entry& e) { return e.name.ends_with(".txt"); }},
      {u"FullName = '/q/c.log' or Path <> '/q'", [](const Entry& e) { return e.name == "c.log"; }},
      {u"LinkDestination = '/q/a.txt'", [](const Entry& e) { return e.name == "link"; }},
      {u"Size = 0 and Attributes = 1", [](const Entry& e) { return e.attributes == kAttrFile; }},
      {u"LastAccessTime <> CreationTime",
       [](const Entry& e) { return e.last_access != e.creation; }},
      {u"Priority > 6", [](const Entry& e) { return e.has_priority && e.priority > 6; }},
      {u"Priority is null", [](const Entry& e) { return !e.has_priority; }},
      {u"Priority = 5 or IsDirectory = False and Priority is not null",
       [](const Entry& e) { return e.has_priority && e.priority == 5; }},
  };
  std::vector<Entry> listing = Listing();
  ASSERT_EQ(listing.size(), 6u);
  for (const Case& test : cases) {
    std::vector<std::string> expected;
    for (const Entry& entry : listing)
      if (test.holds(entry)) expected.push_back(entry.name);
    EXPECT_EQ(Query(test.query), expected) << U8(test.query);
  }
  EXPECT_EQ(Query(u"LastAccessTime <> CreationTime"), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(Query(u"IsDirectory = True"), (std::vector<std::string>{"sub1", "sub2"}));
}

TEST_F(QuerySearch, ABadQueryFailsAndAQueryMatchingNothingEnds) {
  FindData data{};
  EXPECT_EQ(VaultFindFirstWithQuery(vault_.context(), u"/q", u"IsFile = (", 0, &data),
            kVaultInvalidParameter);
  EXPECT_EQ(data.cursor, nullptr);
  EXPECT_EQ(VaultFindFirstWithQuery(vault_.context(), u"/q", u"Size > 1000", 0, &data),
            kVaultNoMoreFiles);
  EXPECT_EQ(data.cursor, nullptr);
  // An expression that fails on every entry matches none of them.
  EXPECT_EQ(VaultFindFirstWithQuery(vault_.context(), u"/q", u"FileName + 1 = 2", 0, &data),
            kVaultNoMoreFiles);
}

}  // namespace
}  // namespace namespace_test
}  // namespace corvenna
