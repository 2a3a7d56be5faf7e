// VaultObject's tag methods: numbered tags of every size (an empty one reads
// as a null pointer), the choice between a number and a name, typed tags of
// each kind, and result buffers that outlive later calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vault/api/component/methods/methods_fixture.h"

namespace corvenna {
namespace methods_test {
namespace {

// The tests store tags on one file, /f, and read them back by number or by name, checking the
// value, the size and the kind. Numbered tags carry raw bytes with a length, while the typed tags
// are named and remember which setter wrote them. Out parameters are first filled with values the
// call could not have meant, so that a test can tell what a call wrote from what it left alone.
// This matters most for failures, where some getters reset their results and others do not touch
// them.
class TagsTest : public OpenVaultTest {
 protected:
  void SetUp() override {
    OpenVaultTest::SetUp();
    Create("/f");
  }
};

// The most one tag record holds.
constexpr int kLargestTag = 65524;

TEST_F(TagsTest, NumberedTagsOfEverySizeReadBack) {
  // An empty tag, a single byte, one byte less than the fixture's page size of 4096, and the
  // largest value accepted.
  for (int size : {0, 1, 4095, kLargestTag}) {
    SCOPED_TRACE(size);
    std::vector<std::byte> value = Bytes(static_cast<size_t>(size), static_cast<uint32_t>(size));
    // Gives 0x100, 0x101, 0x100 and 0x104 for the four sizes, so the 4095-byte value also replaces
    // the empty tag stored first.
    const int id = 0x100 + (size % 7);
    ASSERT_EQ(vault_.SetFileTag("/f", id, value.data(), size), 0);
    // Not null and never dereferenced: for the empty tag the null pointer must come from the call.
    char* data = reinterpret_cast<char*>(1);
    int got = -1;
    ASSERT_EQ(vault_.GetFileTag("/f", id, data, got), 0);
    ASSERT_EQ(got, size);
    if (size == 0) {
      EXPECT_EQ(data, nullptr);
    } else {
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(memcmp(data, value.data(), value.size()), 0);
    }
    int stored = -1;
    ASSERT_EQ(vault_.GetFileTagSize("/f", id, stored), 0);
    EXPECT_EQ(stored, size);
    int exists = -1;
    // A null name makes the number choose the tag.
    ASSERT_EQ(vault_.FileTagExists("/f", id, nullptr, exists), 0);
    EXPECT_EQ(exists, 1);
  }
}

TEST_F(TagsTest, ATagLargerThanARecordIsRefusedAndChangesNothing) {
  std::vector<std::byte> small = Bytes(10, 1);
  ASSERT_EQ(vault_.SetFileTag("/f", 9, small.data(), 10), 0);
  std::vector<std::byte> large = Bytes(70000, 2);
  EXPECT_EQ(vault_.SetFileTag("/f", 9, large.data(), 70000), kVaultInvalidParameter);
  // 65525 bytes, the first size that is too large.
  EXPECT_EQ(vault_.SetFileTag("/f", 9, large.data(), kLargestTag + 1), kVaultInvalidParameter);
  char* data = nullptr;
  int size = 0;
  ASSERT_EQ(vault_.GetFileTag("/f", 9, data, size), 0);
  // The value stored before the two refused calls is still there in full.
  ASSERT_EQ(size, 10);
  EXPECT_EQ(memcmp(data, small.data(), 10), 0);
}

TEST_F(TagsTest, HandedOutValuesOutliveLaterCalls) {
  std::vector<std::byte> first = Bytes(5000, 1);
  std::vector<std::byte> second = Bytes(5000, 2);
  ASSERT_EQ(vault_.SetFileTag("/f", 1, first.data(), 5000), 0);
  ASSERT_EQ(vault_.SetFileTag("/f", 2, second.data(), 5000), 0);
  char* a = nullptr;
  char* b = nullptr;
  int size = 0;
  ASSERT_EQ(vault_.GetFileTag("/f", 1, a, size), 0);
  ASSERT_EQ(vault_.GetFileTag("/f", 2, b, size), 0);
  // Neither reading the second tag nor deleting the first may touch the bytes that a points to.
  ASSERT_EQ(vault_.DeleteFileTag("/f", 1, nullptr), 0);
  EXPECT_EQ(memcmp(a, first.data(), first.size()), 0);
  EXPECT_EQ(memcmp(b, second.data(), second.size()), 0);
}

TEST_F(TagsTest, MissingTagsAndANumberWithANameAreRefused) {
  int size = 9;
  EXPECT_EQ(vault_.GetFileTagSize("/f", 77, size), kVaultTagNotFound);
  EXPECT_STREQ(vault_.GetLastError(), "File tag not found");
  // GetFileTagSize leaves the size alone when it fails, while GetFileTag below sets the pointer to
  // null and the size to 0.
  EXPECT_EQ(size, 9);
  char* data = reinterpret_cast<char*>(1);
  EXPECT_EQ(vault_.GetFileTag("/f", 77, data, size), kVaultTagNotFound);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0);
  int exists = -1;
  // Asking about a missing tag is no error here: the call returns 0 and the answer is in exists.
  ASSERT_EQ(vault_.FileTagExists("/f", 77, "", exists), 0);
  EXPECT_EQ(exists, 0);

  ASSERT_EQ(vault_.SetIntegerTag("/f", "n", 5), 0);
  exists = -1;
  // Tag "n" exists, but a number other than 0 along with a name is refused before exists is
  // written.
  EXPECT_EQ(vault_.FileTagExists("/f", 3, "n", exists), EINVAL);
  EXPECT_EQ(exists, -1);
  EXPECT_STREQ(vault_.GetLastError(), strerror(EINVAL));
  EXPECT_EQ(vault_.DeleteFileTag("/f", 3, "n"), EINVAL);
  // With number 0 the name chooses the tag.
  ASSERT_EQ(vault_.FileTagExists("/f", 0, "n", exists), 0);
  EXPECT_EQ(exists, 1);
  ASSERT_EQ(vault_.DeleteFileTag("/f", 0, "n"), 0);
  ASSERT_EQ(vault_.FileTagExists("/f", 0, "n", exists), 0);
  EXPECT_EQ(exists, 0);
}

TEST_F(TagsTest, TypedTagsKeepTheirKindAndValue) {
  ASSERT_EQ(vault_.SetBooleanTag("/f", "bool", 5), 0);
  // Negative and too large for 32 bits, so a narrowed value or a lost sign would show.
  ASSERT_EQ(vault_.SetIntegerTag("/f", "int", -1234567890123), 0);
  ASSERT_EQ(vault_.SetDateTag("/f", "date", 133000000000000000), 0);
  // Holds a two-byte and a three-byte UTF-8 sequence, which must come back byte for byte.
  ASSERT_EQ(vault_.SetStringTag("/f", "text", "caf\xC3\xA9 \xE2\x82\xAC"), 0);
  ASSERT_EQ(vault_.SetAnsiStringTag("/f", "ansi", "plain bytes"), 0);

  int flag = -1;
  ASSERT_EQ(vault_.GetBooleanTag("/f", "bool", flag), 0);
  // Any value other than 0 counts as true: the 5 stored above reads as 1.
  EXPECT_EQ(flag, 1);
  int64_t number = 0;
  ASSERT_EQ(vault_.GetIntegerTag("/f", "int", number), 0);
  EXPECT_EQ(number, -1234567890123);
  ASSERT_EQ(vault_.GetDateTag("/f", "date", number), 0);
  EXPECT_EQ(number, 133000000000000000);
  char* text = nullptr;
  ASSERT_EQ(vault_.GetStringTag("/f", "text", text), 0);
  EXPECT_STREQ(text, "caf\xC3\xA9 \xE2\x82\xAC");
  ASSERT_EQ(vault_.GetAnsiStringTag("/f", "ansi", text), 0);
  EXPECT_STREQ(text, "plain bytes");

  // These numbers are what GetTypedTagType returns for each setter; the order of the pairs has no
  // meaning.
  const std::pair<const char*, int> kinds[] = {
      {"bool", 1}, {"text", 2}, {"date", 3}, {"int", 4}, {"ansi", 5}};
  for (const auto& [name, kind] : kinds) {
    int type = 0;
    ASSERT_EQ(vault_.GetTypedTagType("/f", name, type), 0);
    EXPECT_EQ(type, kind) << name;
  }
  // A getter of another kind is refused; nothing is converted.
  EXPECT_EQ(vault_.GetIntegerTag("/f", "text", number), kVaultInvalidTagType);
  EXPECT_STREQ(vault_.GetLastError(), "Invalid tag data type");
}

TEST_F(TagsTest, AnEmptyOrMissingTextTagReadsAsAnEmptyText) {
  ASSERT_EQ(vault_.SetAnsiStringTag("/f", "empty", ""), 0);
  ASSERT_EQ(vault_.SetStringTag("/f", "wide", ""), 0);
  char* text = nullptr;
  // An empty text is a valid pointer to "", unlike the empty numbered tag, which reads as null.
  ASSERT_EQ(vault_.GetAnsiStringTag("/f", "empty", text), 0);
  EXPECT_STREQ(text, "");
  ASSERT_EQ(vault_.GetStringTag("/f", "wide", text), 0);
  EXPECT_STREQ(text, "");
  // Cleared so that the "" below must come from the failing call; a caller can use the text
  // without a null check.
  text = nullptr;
  EXPECT_EQ(vault_.GetAnsiStringTag("/f", "missing", text), kVaultTagNotFound);
  EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace methods_test
}  // namespace corvenna
