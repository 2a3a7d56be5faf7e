#include "foundation/text/lite_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/foundation/buffer_test_helpers.h"

namespace corvenna {
namespace {

bool UsesInlineStore(const LiteString& s) {
  return UsesInlineStore(s, s.CStr());
}

TEST(LiteStringTest, ShortTextsNeedNoHeapBlock) {
  LiteString slash('/');
  LiteString one("x");
  LiteString empty("");
  LiteString null_text(static_cast<const char*>(nullptr));
  LiteString counted(1u, "yz");
  for (const LiteString* s : {&slash, &one, &empty, &null_text, &counted})
    EXPECT_TRUE(UsesInlineStore(*s)) << s->CStr();
  EXPECT_STREQ(slash.CStr(), "/");
  EXPECT_EQ(slash.Length(), 1);
  EXPECT_STREQ(counted.CStr(), "y");
  EXPECT_EQ(empty.Length(), 0);
  EXPECT_TRUE(null_text.IsEmpty());

  LiteString two("ab");
  EXPECT_FALSE(UsesInlineStore(two));
}

TEST(LiteStringTest, PathSeparatorIsBuiltWithTheStatics) {
  EXPECT_STREQ(PathSeparator().CStr(), "/");
  EXPECT_EQ(PathSeparator().Length(), 1);
  EXPECT_TRUE(UsesInlineStore(PathSeparator()));
}

TEST(LiteStringTest, CountedConstructorCopiesExactlyThatManyBytes) {
  const char text[] = "abcdef";
  LiteString part(3u, text);
  EXPECT_STREQ(part.CStr(), "abc");
  EXPECT_EQ(part.Length(), 3);
  EXPECT_NE(part.CStr(), text);
  LiteString whole(0xFFFFFFFFu, text);
  EXPECT_STREQ(whole.CStr(), "abcdef");
  LiteString none(0u, text);
  EXPECT_TRUE(none.IsEmpty());
}

TEST(LiteStringTest, BorrowedTextIsNeitherCopiedNorMeasuredEarly) {
  char caller[] = "hello world";
  LiteString borrowed(caller, false);
  EXPECT_EQ(borrowed.CStr(), caller);
  caller[5] = '\0';  // the length is taken only when asked for
  EXPECT_EQ(borrowed.Length(), 5);

  LiteString copied(caller, true);
  EXPECT_NE(copied.CStr(), caller);
  EXPECT_STREQ(copied.CStr(), "hello");
}

TEST(LiteStringTest, AssignFromInsideOwnBlockKeepsTheText) {
  LiteString s("path/to/file");
  s.Assign(s.PtrAt(5));  // freed only after the copy
  EXPECT_STREQ(s.CStr(), "to/file");
  EXPECT_EQ(s.Length(), 7);
  s.Assign(3u, s.PtrAt(3));
  EXPECT_STREQ(s.CStr(), "fil");
  s.Assign(s.PtrAt(2), 0);  // borrowing its own block would dangle
  EXPECT_STREQ(s.CStr(), "l");
  s.CopyTo(s);
  EXPECT_STREQ(s.CStr(), "l");
}

TEST(LiteStringTest, AppendJoinsNonEmptyPartsWithKnownLength) {
  LiteString s("blocks");
  s.Append("/", nullptr, "0000000000001000");
  EXPECT_STREQ(s.CStr(), "blocks/0000000000001000");
  s.Append(":changed");
  EXPECT_STREQ(s.CStr(), "blocks/0000000000001000:changed");
  EXPECT_EQ(s.Length(), 31);

  LiteString self("ab");
  self.Append(self, self);  // the old text stays readable while copying
  EXPECT_STREQ(self.CStr(), "ababab");

  LiteString a("x"), b("yz");
  LiteString joined;
  joined.Append(&a, nullptr, &b);
  EXPECT_STREQ(joined.CStr(), "xyz");

  LiteString empty;
  empty.Append("", nullptr, "");
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_TRUE(UsesInlineStore(empty));
}

TEST(LiteStringTest, PtrAtCoversTheTextAndItsTerminator) {
  LiteString s("abc");
  struct Case {
    int index;
    const char* expected;  // null: PtrAt gives null
  } cases[] = {{0, "abc"}, {2, "c"}, {3, ""}, {4, nullptr}, {-1, nullptr}};
  for (const Case& c : cases) {
    const char* p = s.PtrAt(c.index);
    if (c.expected == nullptr) {
      EXPECT_EQ(p, nullptr) << c.index;
    } else {
      ASSERT_NE(p, nullptr) << c.index;
      EXPECT_STREQ(p, c.expected) << c.index;
    }
  }
  EXPECT_EQ(s.PtrAt(0), s.CStr());
}

TEST(LiteStringTest, PointerCompareOrdersNullThenShorterThenBytes) {
  LiteString aa("aa"), b("b"), ab("ab"), empty("");
  std::vector<const LiteString*> items = {&aa, nullptr, &b, &ab, &empty, nullptr};
  std::sort(items.begin(), items.end(),
            [](const LiteString* x, const LiteString* y) { return LiteString::Compare(x, y) < 0; });
  std::vector<const LiteString*> expected = {nullptr, nullptr, &empty, &b, &aa, &ab};
  EXPECT_EQ(items, expected);
  EXPECT_EQ(LiteString::Compare(static_cast<const LiteString*>(nullptr), nullptr), 0);
  EXPECT_EQ(LiteString::Compare(&ab, &aa), 1);
}

TEST(LiteStringTest, CaseFoldingTouchesOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"FileName", "filename", 0},
      {"a", "B", -1},
      {"[", "A", -1},        // folded to lower case, so '[' (0x5B) sorts before 'a'
      {"\xC9", "\xE9", -1},  // Latin-1 letters are not folded
      {"abc", "ABCD", -1},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    int result = LiteString::CompareNoCase(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b;
  }
  LiteString name("Cache.DAT");
  EXPECT_TRUE(name.EqualsNoCase("cache.dat"));
  EXPECT_FALSE(name.Equals("cache.dat"));
  EXPECT_TRUE(name.StartsWithNoCase("CACHE"));
  EXPECT_FALSE(name.StartsWith("CACHE"));
}

TEST(LiteStringTest, PrefixSuffixAndSearch) {
  struct Case {
    const char* text;
    const char* affix;
    bool starts;
    bool ends;
  } cases[] = {
      {"abc", "", true, true},    {"abc", "ab", true, false},  {"abc", "bc", false, true},
      {"abc", "abc", true, true}, {"ab", "abc", false, false}, {"", "a", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiteString::StartsWith(c.text, c.affix), c.starts) << c.text << " " << c.affix;
    EXPECT_EQ(LiteString::EndsWith(c.text, c.affix), c.ends) << c.text << " " << c.affix;
  }
  LiteString path("/a/b/c");
  EXPECT_STREQ(path.FindLastChar('/'), "/c");
  EXPECT_EQ(LiteString().FindLastChar('/'), nullptr);
  EXPECT_STREQ(LiteString::FindChar("x:y:z", ':'), ":y:z");
}

TEST(LiteStringTest, TruncateAndRemoveTable) {
  struct Case {
    const char* text;
    int start;
    int count;  // < 0: Truncate(start) instead of Remove
    const char* expected;
    int result;
  } cases[] = {
      {"abcdef", 1, 2, "adef", 1},   {"abcdef", 4, 100, "abcd", 1},  {"abcdef", 0, 6, "", 1},
      {"abcdef", 6, 1, "abcdef", 0}, {"abcdef", -1, 1, "abcdef", 0}, {"abcdef", 2, 0, "abcdef", 0},
      {"abcdef", 1, -1, "a", 0},     {"abcdef", 3, -1, "abc", 0},    {"abcdef", 6, -1, "abcdef", 0},
  };
  for (const Case& c : cases) {
    LiteString s(c.text);
    int result = 0;
    if (c.count < 0)
      s.Truncate(c.start);
    else
      result = s.Remove(c.start, c.count);
    EXPECT_STREQ(s.CStr(), c.expected) << c.text << " " << c.start << " " << c.count;
    EXPECT_EQ(s.Length(), static_cast<int64_t>(strlen(c.expected)));
    EXPECT_EQ(result, c.result);
  }
  LiteString one("abcdef");
  one.Truncate(1);
  EXPECT_TRUE(UsesInlineStore(one));
}

TEST(LiteStringTest, InPlaceChangesNeverWriteIntoBorrowedText) {
  const char* literal = "a-b-c";  // read-only memory
  LiteString s(literal, false);
  s.ReplaceChar('-', '/');
  EXPECT_STREQ(s.CStr(), "a/b/c");
  s.Remove(1, 2);
  EXPECT_STREQ(s.CStr(), "a/c");
  LiteString t(literal, false);
  t.Truncate(3);
  EXPECT_STREQ(t.CStr(), "a-b");
  EXPECT_STREQ(literal, "a-b-c");
}

TEST(LiteStringTest, StaticRemoveBuildsANewArray) {
  struct Case {
    const char* text;
    int start;
    int count;
    const char* expected;  // null: no array
  } cases[] = {{"abcdef", 1, 2, "adef"},  {"abcdef", 3, 99, "abc"}, {"abcdef", 6, 1, nullptr},
               {"abcdef", 0, 0, nullptr}, {"", 0, 1, nullptr},      {nullptr, 0, 1, nullptr}};
  for (const Case& c : cases) {
    std::unique_ptr<char[]> result(LiteString::Remove(c.text, c.start, c.count));
    if (c.expected == nullptr)
      EXPECT_EQ(result, nullptr);
    else
      EXPECT_STREQ(result.get(), c.expected);
  }
}

TEST(LiteStringTest, CopyIntoFixedFieldAlwaysTerminates) {
  struct Case {
    int n;
    const char* src;
    const char* expected;
  } cases[] = {{8, "abc", "abc"}, {4, "abcdef", "abc"}, {4, "abc", "abc"}, {1, "abc", ""}};
  for (const Case& c : cases) {
    char field[8];
    memset(field, 'X', sizeof(field));
    LiteString::Copy(field, c.n, c.src);
    EXPECT_STREQ(field, c.expected) << c.n << " " << c.src;
    for (int i = static_cast<int>(strlen(c.expected)); i < c.n; ++i)
      EXPECT_EQ(field[i], '\0') << "unfilled byte " << i;  // no stale bytes in stored fields
    for (int i = c.n; i < 8; ++i) EXPECT_EQ(field[i], 'X') << "written past n at " << i;
  }
}

TEST(LiteStringTest, SetHex64WritesSixteenUpperCaseDigits) {
  struct Case {
    int64_t value;
    const char* expected;
  } cases[] = {{255, "00000000000000FF"},
               {-1, "FFFFFFFFFFFFFFFF"},
               {0, "0000000000000000"},
               {0x123456789ABCDEF0, "123456789ABCDEF0"},
               {INT64_MIN, "8000000000000000"}};
  for (const Case& c : cases) {
    LiteString s;
    s.SetHex64(c.value);
    EXPECT_STREQ(s.CStr(), c.expected);
    EXPECT_EQ(s.Length(), 16);
  }
}

TEST(LiteStringTest, GuidTextOfGivenRecordHasNoBraces) {
  Guid guid = {0x0123abcd, 0x4567, 0x89ef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  LiteString s;
  s.SetGuidText(&guid);
  EXPECT_STREQ(s.CStr(), "0123abcd-4567-89ef-0123-456789abcdef");
}

TEST(LiteStringTest, NewGuidTextsAreDistinctVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    LiteString s;
    s.SetGuidText(nullptr);
    ASSERT_EQ(s.Length(), 36);
    EXPECT_EQ(s[14], '4') << s.CStr();
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s.CStr();
    for (int dash : {8, 13, 18, 23}) EXPECT_EQ(s[dash], '-');
    seen.insert(s.CStr());
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(LiteStringTest, CloneIsAnIndependentCopy) {
  LiteString s("original");
  std::unique_ptr<LiteString> clone(s.Clone());
  ASSERT_NE(clone, nullptr);
  s.Assign("changed");
  EXPECT_STREQ(clone->CStr(), "original");
  EXPECT_NE(clone->CStr(), s.CStr());
}

TEST(IsNullOrEmptyTest, OnlyNullAndEmptyText) {
  EXPECT_TRUE(IsNullOrEmpty(nullptr));
  EXPECT_TRUE(IsNullOrEmpty(""));
  EXPECT_FALSE(IsNullOrEmpty(" "));
}

}  // namespace
}  // namespace corvenna
