#include "vault/storage/vault_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vault/storage/ustring.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr int kNameError = -8;  // the caller's code, told apart from the fixed ones

struct Normalised {
  int result;
  std::u16string text;
};

// Normalises into a buffer of exactly the documented size, after prefix.
Normalised Normalise(const std::u16string& path, char16_t separator = u'/',
                     const std::u16string& prefix = u"") {
  std::vector<char16_t> buffer(PathNormalizedUnits(prefix.size(), path.size()), u'#');
  std::copy(prefix.begin(), prefix.end(), buffer.begin());
  size_t length = prefix.size();
  int result =
      PathNormalize(separator, buffer.data(), &length, path.data(), path.size(), kNameError);
  EXPECT_EQ(buffer[length], 0) << "terminated after the last unit";
  return {result, std::u16string(buffer.data(), length)};
}

TEST(PathNormalizeTest, NormalForms) {
  struct Case {
    const char16_t* path;
    int result;
    const char16_t* text;
  };
  const Case cases[] = {
      {u"a/./b/../c", 0, u"/a/c"},
      {u"/a//b", 0, u"/a/b"},
      {u"a\\b", 0, u"/a/b"},
      {u"a:", 0, u"/a"},
      {u"a:s", 0, u"/a:s"},
      {u"a:s/b", 0, u"/a:s/b"},
      {u"", 0, u""},
      {u"///", 0, u""},
      {u".", 0, u""},
      {u"a/..", 0, u""},
      {u"./a/.", 0, u"/a"},
      {u"::a", kVaultInvalidFileName, nullptr},
      {u"/:a", kVaultInvalidFileName, nullptr},
      {u"a/:b", kVaultInvalidFileName, nullptr},
      {u"a:/b", kNameError, nullptr},  // empty stream name
      {u"../a", kNameError, nullptr},
      {u"a/../..", kNameError, nullptr},
  };
  for (const Case& c : cases) {
    Normalised n = Normalise(c.path);
    EXPECT_EQ(n.result, c.result) << "path " << std::string(c.path, c.path + UStrLength(c.path));
    if (c.text) {
      EXPECT_EQ(n.text, c.text);
    }
  }
}

TEST(PathNormalizeTest, ConfiguredSeparatorAndExistingBuffer) {
  EXPECT_EQ(Normalise(u"a|b/c\\d", u'|').text, u"|a|b|c|d");
  EXPECT_EQ(Normalise(u"../y", u'/', u"/x").text, u"/y");  // ".." reaches into the buffer
  EXPECT_EQ(Normalise(u"../..", u'/', u"/x").result, kNameError);
  EXPECT_EQ(Normalise(u"..", u'/', u"/x:s").text, u"/x");
  // Only the given length is read.
  std::u16string path = u"a/b/c";
  std::vector<char16_t> buffer(PathNormalizedUnits(0, 3));
  size_t length = 0;
  EXPECT_EQ(PathNormalize(u'/', buffer.data(), &length, path.data(), 3, kNameError), 0);
  EXPECT_EQ(std::u16string(buffer.data(), length), u"/a/b");
}

struct Combined {
  int result;
  std::u16string text;
};

Combined Combine(const std::u16string& directory, const std::u16string& name,
                 const std::u16string& stream, bool stream_colon) {
  char16_t* out = reinterpret_cast<char16_t*>(1);
  size_t length = 0;
  int result = PathCombine(u'/', &out, &length, directory.data(), directory.size(), name.data(),
                           name.size(), stream.data(), stream.size(), stream_colon, kNameError);
  if (result != 0) {
    EXPECT_EQ(out, nullptr);
    return {result, u""};
  }
  EXPECT_EQ(UStrLength(out), length);
  Combined combined{result, std::u16string(out, length)};
  free(out);
  return combined;
}

TEST(PathCombineTest, DirectoryNameAndStream) {
  struct Case {
    const char16_t *directory, *name, *stream;
    bool colon;
    int result;
    const char16_t* text;
  };
  const Case cases[] = {
      // Each part gains a leading unit: the buffer holds one more than the sum plus 3.
      {u"d", u"n", u"s", true, 0, u"/d/n:s"},
      {u"d", u"n", u"s", false, 0, u"/d/n/s"},
      {u"/d/e", u"../n", u"", true, 0, u"/d/n"},
      {u"/d", u"/n", u"", false, 0, u"/n"},  // a name from the root ignores the directory
      {u"", u"n", u"s/t", true, 0, u"/n:s/t"},
      {u"../d", u"n", u"", false, kVaultPathNotFound, nullptr},
      {u"/d", u"../..", u"", false, kNameError, nullptr},
      {u"/d", u"n", u"/s", true, kVaultPathNotFound, nullptr},
      {u"/d", u"n", u"../..", false, 0, u""},  // ".." reaches into the name and directory
      {u"/d", u"n", u"../../..", false, kVaultPathNotFound, nullptr},
  };
  for (const Case& c : cases) {
    Combined combined = Combine(c.directory, c.name, c.stream, c.colon);
    EXPECT_EQ(combined.result, c.result);
    if (c.text) {
      EXPECT_EQ(combined.text, c.text);
    }
  }
}

TEST(PathAppendTest, GrowsNormalisesAndCopies) {
  char16_t* buffer = nullptr;
  size_t bytes = 0, length = 0;
  ASSERT_EQ(PathAppend(u'/', &buffer, &bytes, &length, u"a", 1, true), 0);
  EXPECT_EQ(std::u16string(buffer), u"/a");
  EXPECT_GE(bytes, (length + 1) * sizeof(char16_t));
  ASSERT_EQ(PathAppend(u'/', &buffer, &bytes, &length, u"b\\c", 3, true), 0);
  ASSERT_EQ(PathAppend(u'/', &buffer, &bytes, &length, u":x", 2, false), 0);
  EXPECT_EQ(std::u16string(buffer), u"/a/b/c:x");
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(PathAppend(u'/', &buffer, &bytes, &length, u"::y", 3, true), kVaultInvalidFileName);
  EXPECT_EQ(PathAppend(u'/', &buffer, &bytes, &length, u"../..", 5, true), 0);
  EXPECT_EQ(std::u16string(buffer), u"/a/b");  // the stream, then c
  free(buffer);
}

TEST(PathConvertSeparatorsTest, CopiesOnlyWhenThereIsASeparator) {
  const char16_t* single = u"abc";
  const char16_t* out = nullptr;
  ASSERT_EQ(PathConvertSeparators(single, &out, u'/'), 0);
  EXPECT_EQ(out, single);
  for (auto [path, separator, expected] :
       {std::tuple{u"a\\b/c", u'/', u"a/b/c"}, std::tuple{u"\\a", u'/', u"/a"},
        std::tuple{u"a/b|c", u'|', u"a|b|c"}}) {
    ASSERT_EQ(PathConvertSeparators(path, &out, separator), 0);
    EXPECT_NE(out, path);
    EXPECT_EQ(std::u16string(out), expected);
    free(const_cast<char16_t*>(out));
  }
  EXPECT_EQ(PathConvertSeparators(nullptr, &out, u'/'), kVaultInvalidParameter);
}

TEST(PathScanTest, StepsOverNamesSeparatorsAndStreams) {
  const std::u16string path = u"/ab//c:s";
  size_t position = 0, start = 0, length = 0;
  bool at_end = true;
  std::vector<std::u16string> names;
  do {
    PathNextName(u'/', path.data(), path.size(), &position, &start, &length, &at_end);
    names.push_back(path.substr(start, length));
  } while (!at_end);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"ab", u"c", u"s"}));

  position = 1;
  PathSkipName(u'/', path.data(), path.size(), &position, false);
  EXPECT_EQ(position, 3u);
  PathSkipSeparators(u'/', path.data(), path.size(), &position);
  EXPECT_EQ(position, 5u);
  PathSkipName(u'/', path.data(), path.size(), &position, true);  // ':' inside the name
  EXPECT_EQ(position, path.size());

  size_t end = 6;  // "/ab//c"
  PathBackOverName(u'/', path.data(), &end);
  EXPECT_EQ(end, 5u);
  PathBackOverSeparators(u'/', path.data(), &end);
  EXPECT_EQ(end, 3u);

  EXPECT_TRUE(PathIsSeparator(u'|', u'|'));
  EXPECT_TRUE(PathIsSeparator(u'|', u'\\'));
  EXPECT_TRUE(PathIsSeparator(u'|', 0));
  EXPECT_FALSE(PathIsSeparator(u'|', u':'));
}

TEST(PathScanTest, WildcardsAndNameComparison) {
  size_t index = 99;
  EXPECT_FALSE(PathHasWildcards(u"abc", &index));
  EXPECT_EQ(index, 3u);
  EXPECT_TRUE(PathHasWildcards(u"ab*c?", &index));
  EXPECT_EQ(index, 2u);
  EXPECT_TRUE(PathHasWildcards(u"?", &index));
  EXPECT_EQ(index, 0u);

  EXPECT_EQ(PathCompareNames(u"ABCx", u"abcy", 3, false), 0);
  EXPECT_LT(PathCompareNames(u"ABC", u"abc", 3, true), 0);  // equal without case, then exact
  EXPECT_LT(PathCompareNames(u"abc", u"ABD", 3, true), 0);  // case order only breaks ties
}

TEST(PathMatchWildcardTest, NamedCases) {
  struct Case {
    const char16_t *name, *pattern;
    bool matches;
  };
  const Case cases[] = {
      {u"report.txt", u"*.txt", true},
      {u"report.txt", u"r?port*", true},
      {u"report.txt", u"*.*", true},
      {u"readme", u"readme.*", true},
      {u"readme", u"readme.", true},
      {u"readme", u"*.*", true},
      {u"a.b", u"a", false},
      {u"a.b", u"a.", false},
      {u"a.b", u"a.b.*", true},
      {u"", u"*", true},
      {u"abc", u"?", false},
      {u"abc", u"???", true},
      {u"abc", u"*?", true},
      {u"", u"?", false},
      {u"aaab", u"*aab", true},
      {u"ababa", u"*aba", true},  // a '*' retried later on
      {u"a.b.txt", u"*.txt", true},
      {u"REPORT.TXT", u"*.txt", true},
      {u"\u03A9mega", u"\u03C9*", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathMatchWildcard(c.name, c.pattern, false), c.matches)
        << std::string(c.name, c.name + UStrLength(c.name)) << " ~ "
        << std::string(c.pattern, c.pattern + UStrLength(c.pattern));
  }
  EXPECT_FALSE(PathMatchWildcard(u"REPORT.TXT", u"*.txt", true));
  EXPECT_TRUE(PathMatchWildcard(u"report.txt", u"*.txt", true));
}

// Plain recursive matching by the same rules, for the model test.
bool ReferenceMatch(const std::u16string& name, size_t n, const std::u16string& pattern, size_t p,
                    bool case_sensitive) {
  if (p == pattern.size()) return n == name.size();
  if (pattern[p] == u'*')
    return ReferenceMatch(name, n, pattern, p + 1, case_sensitive) ||
           (n < name.size() && ReferenceMatch(name, n + 1, pattern, p, case_sensitive));
  if (n == name.size()) {
    std::u16string rest = pattern.substr(p);
    if (rest == u"." && name.find(u'.') == std::u16string::npos) return true;
    return rest.size() >= 2 && rest[0] == u'.' &&
           rest.find_first_not_of(u'*', 1) == std::u16string::npos;
  }
  bool same = pattern[p] == u'?' || pattern[p] == name[n] ||
              (!case_sensitive && UStrFoldChar(pattern[p]) == UStrFoldChar(name[n]));
  return same && ReferenceMatch(name, n + 1, pattern, p + 1, case_sensitive);
}

TEST(PathMatchWildcardTest, AgreesWithRecursiveModel) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::u16string name_units = u"abA.", pattern_units = u"abA.*?";
  auto make = [&](const std::u16string& units, int most) {
    std::u16string text;
    for (int i = random() % (most + 1); i > 0; --i) text += units[random() % units.size()];
    return text;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::u16string name = make(name_units, 7), pattern = make(pattern_units, 6);
    const bool case_sensitive = random() % 2;
    ASSERT_EQ(PathMatchWildcard(name.c_str(), pattern.c_str(), case_sensitive),
              ReferenceMatch(name, 0, pattern, 0, case_sensitive))
        << std::string(name.begin(), name.end()) << " ~ "
        << std::string(pattern.begin(), pattern.end()) << (case_sensitive ? " exact" : "");
  }
}

}  // namespace
}  // namespace corvenna
