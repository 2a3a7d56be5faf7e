// Tag calls one behaviour at a time: name lengths and ranges refused, the
// largest record, copies into small and growing buffers, data types, which
// tag each case mode finds, a full range, the change time, and damaged tag
// records refused without reading past them.
#include <gtest/gtest.h>

#include <string>

#include "tests/vault/objects/tags/tag_vault.h"
#include "vault/objects/fixed_records.h"

namespace corvenna {
namespace tags_test {
namespace {

struct ArgumentCase {
  const char* label;
  uint32_t name_length;
  Range range;
  uint8_t case_mode;
  int expected;  // of set, get and delete alike
};

// The name length is counted in UTF-16 units. Its field has 12 bits and could hold 4095, yet 4094
// is the most that is accepted. For ranges, a last type of 0xEFFF passes while 0xF001 is refused,
// even though that range starts well below.
const ArgumentCase kArgumentCases[] = {
    {"LongestName", 4094, kUntyped, 0, kVaultOk},
    {"NameOneTooLong", 4095, kUntyped, 0, kVaultInvalidParameter},
    {"NameFarTooLong", 70000, kUntyped, 0, kVaultInvalidParameter},
    {"EmptyName", 0, kTyped, 2, kVaultOk},
    {"ReversedRange", 3, {0xD010, 0xD00F}, 0, kVaultInvalidParameter},
    {"RangeReachingFixedRecords", 3, {0xE000, 0xF001}, 0, kVaultInvalidParameter},
    {"LastTypeBelowFixedRecords", 3, {0xEFFF, 0xEFFF}, 1, kVaultOk},
    {"UnknownCaseMode", 3, kUntyped, 3, kVaultInvalidParameter},
};

class TagArguments : public testing::TestWithParam<ArgumentCase> {
 protected:
  void SetUp() override { tags_.Create(); }
  TagVault tags_{512};
};

// One row drives all three calls, which must return the same code. In accepted rows the tag is
// written, read back raw and removed; in refused rows nothing may be stored.
TEST_P(TagArguments, SetGetAndDeleteAgree) {
  const ArgumentCase& row = GetParam();
  std::u16string name(row.name_length, u'n');
  // Cycling through the alphabet instead of repeating one letter makes a misplaced piece of a long
  // name visible, as the longest one spans many 512-byte pages.
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char16_t>(u'a' + i % 26);
  std::vector<uint8_t> value = Bytes("value");
  EXPECT_EQ(tags_.Set(name, row.case_mode, row.range, 1, value), row.expected);
  GetResult got = tags_.Get(name, row.case_mode, row.range, 0, 16, 0, false);
  EXPECT_EQ(got.code, row.expected);
  if (row.expected == kVaultOk) {
    EXPECT_EQ(got.value_size, value.size());
    // The range held nothing before the set, so the first record is the one just written.
    EXPECT_EQ(tags_.Stored(row.range).begin()->second, (StoredTag{name, 1, value}));
  }
  EXPECT_EQ(tags_.Delete(name, row.case_mode, row.range), row.expected);
  // The span covers the accepted ranges of the table, so a record left by any of them, or by a
  // refused set, would be found.
  EXPECT_TRUE(tags_.Stored({0xD000, 0xEFFF}).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, TagArguments, testing::ValuesIn(kArgumentCases),
                         [](const testing::TestParamInfo<ArgumentCase>& info) {
                           return info.param.label;
                         });

TEST(TagRecordSize, TheLargestRecordFitsAndOneByteMoreIsRefused) {
  TagVault tags(4096);
  tags.Create();
  std::u16string name(4094, u'x');
  // 2 head bytes and 8188 name bytes leave 57334 value bytes of 65524.
  std::vector<uint8_t> value(57334, 0x5A);
  ASSERT_EQ(tags.Set(name, 0, kUntyped, 0, value), kVaultOk);
  // Growing from no buffer avoids having to know the value's size beforehand.
  GetResult got = tags.Get(name, 0, kUntyped, 0, 0, 1, false);
  EXPECT_EQ(got.code, kVaultBufferTooSmall);  // grown, still larger than passed
  EXPECT_EQ(got.buffer, value);
  value.push_back(0x5A);
  EXPECT_EQ(tags.Set(name, 0, kUntyped, 0, value), kVaultInvalidParameter);
  // The refused set must leave the earlier value in place, not cut it short or remove it.
  EXPECT_EQ(tags.Stored(kUntyped).begin()->second.value.size(), 57334u);
  EXPECT_EQ(tags.Set(name, 0, kUntyped, 16, {}), kVaultInvalidParameter);  // data types end at 15
}

struct BufferCase {
  const char* label;
  uint32_t size;
  uint8_t grow;
  int expected;
  std::string buffer;  // afterwards; '#' for untouched bytes
};

// The stored value has ten bytes. Whether a row expects kVaultOk depends on the size passed in:
// with size 4 and growing allowed all ten bytes arrive, but the code is still
// kVaultBufferTooSmall.
const BufferCase kBufferCases[] = {
    {"ExactSize", 10, 0, kVaultOk, "0123456789"},
    {"Larger", 13, 0, kVaultOk, "0123456789###"},
    {"SmallerCopiesWhatFits", 4, 0, kVaultBufferTooSmall, "0123"},
    {"NoBuffer", 0, 0, kVaultBufferTooSmall, ""},
    {"SmallerGrown", 4, 1, kVaultBufferTooSmall, "0123456789"},
    {"NoBufferGrown", 0, 1, kVaultBufferTooSmall, "0123456789"},
    {"LargerNotShrunk", 13, 1, kVaultOk, "0123456789###"},
};

class TagBuffers : public testing::TestWithParam<BufferCase> {};

TEST_P(TagBuffers, ValueIsCopiedAndItsFullSizeReported) {
  const BufferCase& row = GetParam();
  TagVault tags(512);
  tags.Create();
  ASSERT_EQ(tags.Set(u"ten", 0, kUntyped, 0, Bytes("0123456789")), kVaultOk);
  GetResult got = tags.Get(u"ten", 0, kUntyped, 0, row.size, row.grow, true);
  EXPECT_EQ(got.code, row.expected);
  EXPECT_TRUE(got.found);
  // The full size is reported in every row, also when just part of the value or none of it was
  // copied.
  EXPECT_EQ(got.value_size, 10u);
  std::string buffer(got.buffer.begin(), got.buffer.end());
  // The value consists of digits, so a 0xEE byte can only be fill that the get did not touch.
  std::replace(buffer.begin(), buffer.end(), '\xEE', '#');
  EXPECT_EQ(buffer, row.buffer);
}

INSTANTIATE_TEST_SUITE_P(Table, TagBuffers, testing::ValuesIn(kBufferCases),
                         [](const testing::TestParamInfo<BufferCase>& info) {
                           return info.param.label;
                         });

TEST(TagDataTypes, AnotherTypeIsRefusedAndTypeZeroTakesTheStoredOne) {
  TagVault tags(512);
  tags.Create();
  ASSERT_EQ(tags.Set(u"count", 0, kTyped, 4, Bytes("12345678")), kVaultOk);
  GetResult any = tags.Get(u"count", 0, kTyped, 0, 8, 0, false);
  EXPECT_EQ(any.code, kVaultOk);
  EXPECT_EQ(any.data_type, 4);
  EXPECT_EQ(any.buffer, Bytes("12345678"));
  GetResult wrong = tags.Get(u"count", 0, kTyped, 2, 8, 0, false);
  EXPECT_EQ(wrong.code, kVaultInvalidTagType);
  // The refusal still tells the stored type and size, so a caller can ask again with the right
  // ones.
  EXPECT_EQ(wrong.data_type, 4);
  EXPECT_EQ(wrong.value_size, 8u);
  EXPECT_EQ(wrong.buffer, std::vector<uint8_t>(8, 0xEE));
  EXPECT_EQ(tags.Get(u"count", 0, kTyped, 4, 8, 0, false).code, kVaultOk);
  // Replacing may change the type.
  ASSERT_EQ(tags.Set(u"count", 0, kTyped, 2, Bytes("x")), kVaultOk);
  // The same request succeeded before the replacement, so this shows that the new type is stored
  // with the new value.
  EXPECT_EQ(tags.Get(u"count", 0, kTyped, 4, 8, 0, false).code, kVaultInvalidTagType);
}

// Two spellings stored exactly: "Tag" first in sequence, then "TAG".
struct CaseLookup {
  uint8_t case_mode;
  const char16_t* name;
  const char* value;  // null: missing
};

// Mode 0 takes the first match in type order, so "TAG" yields "first" although its exact spelling
// is stored later. Mode 1 accepts the exact spelling alone. Mode 2 prefers the exact spelling and
// otherwise falls back to the first match without case.
const CaseLookup kCaseLookups[] = {
    {0, u"TAG", "first"}, {0, u"tag", "first"}, {1, u"TAG", "second"},
    {1, u"Tag", "first"}, {1, u"tag", nullptr}, {2, u"TAG", "second"},
    {2, u"Tag", "first"}, {2, u"tag", "first"}, {2, u"TAGS", nullptr},
};

TEST(TagCaseModes, EachModeFindsItsSpelling) {
  // The vault itself uses mode 1, and so do both sets; a set that ignored case would replace "Tag"
  // instead of adding "TAG".
  TagVault tags(512, 1);
  tags.Create();
  ASSERT_EQ(tags.Set(u"Tag", 1, kUntyped, 0, Bytes("first")), kVaultOk);
  ASSERT_EQ(tags.Set(u"TAG", 1, kUntyped, 0, Bytes("second")), kVaultOk);
  for (const CaseLookup& row : kCaseLookups) {
    SCOPED_TRACE(objects_test::U8(row.name) + " in mode " + std::to_string(row.case_mode));
    // The buffer grows from nothing, so even a hit returns kVaultBufferTooSmall. That is why the
    // found flag and the buffer are compared and not the code.
    GetResult got = tags.Get(row.name, row.case_mode, kUntyped, 0, 0, 1, true);
    EXPECT_EQ(got.found, row.value != nullptr);
    // Bytes takes a std::string, which must not be built from a null pointer.
    if (row.value != nullptr) {
      EXPECT_EQ(got.buffer, Bytes(row.value));
    }
  }
  // A delete without case takes the first spelling and leaves the other.
  ASSERT_EQ(tags.Delete(u"tag", 0, kUntyped), kVaultOk);
  EXPECT_EQ(tags.Stored(kUntyped).size(), 1u);
  EXPECT_EQ(tags.Stored(kUntyped).begin()->second.name, u"TAG");
}

TEST(TagCaseModes, TheSameNameInAnotherCaseReplacesUnlessExact) {
  for (uint8_t case_mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(case_mode));
    TagVault tags(512, case_mode);
    tags.Create();
    ASSERT_EQ(tags.Set(u"Name", case_mode, kUntyped, 0, Bytes("old")), kVaultOk);
    ASSERT_EQ(tags.Set(u"NAME", case_mode, kUntyped, 0, Bytes("new")), kVaultOk);
    std::map<uint16_t, StoredTag> expected;
    if (case_mode == 1) expected[kUntypedFirst] = {u"Name", 0, Bytes("old")};
    // Mode 1 keeps both spellings, at 0xD400 and 0xD401. Modes 0 and 2 reuse 0xD400, and the
    // record takes the new spelling along with the new value.
    expected[case_mode == 1 ? kUntypedFirst + 1 : kUntypedFirst] = {u"NAME", 0, Bytes("new")};
    EXPECT_EQ(tags.Stored(kUntyped), expected);
  }
}

TEST(TagRange, AFullRangeRefusesANewNameAndAFreedTypeIsReused) {
  TagVault tags(4096);
  tags.Create();
  auto name = [](int i) { return U16("t" + std::to_string(i)); };
  // All 1024 sets share one transaction, where Set would run and commit one for each.
  ASSERT_EQ(tags.Locked([&](Transaction* transaction) {
    int result = kVaultOk;
    for (int i = 0; i < 1024 && result == kVaultOk; ++i)
      result = ObjectSetTag(tags.file(), transaction, name(i).data(),
                            static_cast<uint32_t>(name(i).size()), 0, kUntypedFirst, kUntypedLast,
                            0, nullptr, 0);
    return result;
  }),
            kVaultOk);
  // The range 0xD400 to 0xD7FF has 1024 types and all are taken; a replacement, as on the next
  // line, needs no free one.
  EXPECT_EQ(tags.Set(u"one more", 0, kUntyped, 0, {}), kVaultTagNotFound);
  EXPECT_EQ(tags.Set(name(700), 0, kUntyped, 0, Bytes("replaced")), kVaultOk);
  EXPECT_EQ(tags.Set(u"typed", 0, kTyped, 0, {}), kVaultOk);  // another range
  ASSERT_EQ(tags.Delete(name(500), 0, kUntyped), kVaultOk);
  ASSERT_EQ(tags.Set(u"one more", 0, kUntyped, 0, {}), kVaultOk);
  std::map<uint16_t, StoredTag> stored = tags.Stored(kUntyped);
  // Checked before the lookups below, because operator[] would add an empty tag for a type that is
  // missing.
  ASSERT_EQ(stored.size(), 1024u);
  // The sets filled the range from the bottom, so tag i sits at kUntypedFirst + i. Deleting t500
  // freed 0xD5F4, the only gap, and the new name has to land there.
  EXPECT_EQ(stored[kUntypedFirst + 500].name, u"one more");
  EXPECT_EQ(stored[kUntypedFirst + 700], (StoredTag{name(700), 0, Bytes("replaced")}));
}

TEST(TagTimes, SetAndDeleteMoveTheChangeTime) {
  TagVault tags(512);
  tags.Create();
  // Writes a change time of 1 and commits it, so that any real update shows as a larger value
  // without waiting for the clock to advance.
  auto age_change_time = [&] {
    return tags.Locked([&](Transaction* transaction) {
      ObjectInfoRecord info{};
      int result = ObjectReadInfo(tags.file(), transaction, &info);
      info.change = 1;
      return result == kVaultOk ? ObjectWriteInfo(tags.file(), transaction, info) : result;
    });
  };
  auto change_time = [&] {
    ObjectInfoRecord info{};
    EXPECT_EQ(tags.Locked([&](Transaction* transaction) {
      return ObjectReadInfo(tags.file(), transaction, &info);
    }),
              kVaultOk);
    return info.change;
  };
  ASSERT_EQ(age_change_time(), kVaultOk);
  ASSERT_EQ(tags.Set(u"t", 0, kUntyped, 0, Bytes("v")), kVaultOk);
  EXPECT_GT(change_time(), 1u);
  // Aged once more, since the set has already moved the time and would otherwise hide a delete
  // that does not.
  ASSERT_EQ(age_change_time(), kVaultOk);
  ASSERT_EQ(tags.Delete(u"t", 0, kUntyped), kVaultOk);
  EXPECT_GT(change_time(), 1u);
}

// Tag record data that claims more than it holds.
struct DamageCase {
  const char* label;
  std::vector<uint8_t> data;
};

// A tag record starts with a two-byte head whose low 12 bits give the name length in UTF-16 units,
// as CollectTag in tag_vault.h reads it. Each row is too short for the head itself or for the name
// its head announces.
const DamageCase kDamageCases[] = {
    {"NoHead", {0x01}},
    {"NameLongerThanRecord", {0x05, 0x00, 'a', 0}},
    {"LongestNameClaimed", {0xFF, 0x0F, 'a', 0, 'b', 0}},
};

class TagDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(TagDamage, EveryCallRefusesTheRecord) {
  TagVault tags(512);
  tags.Create();
  ASSERT_EQ(tags.Locked([&](Transaction* transaction) {
    // Written as a plain record, bypassing ObjectSetTag, which builds the head and name itself.
    return ObjectSetRecord(tags.file(), transaction, kUntypedFirst, GetParam().data, 0);
  }),
            kVaultOk);
  // The found flag turns a missing tag into kVaultOk, but it must not do the same for a damaged
  // record.
  EXPECT_EQ(tags.Get(u"a", 0, kUntyped, 0, 8, 0, true).code, kVaultCorrupted);
  // Even a set of an unrelated name is refused, because looking for an existing tag or a free type
  // leads through the damaged record.
  EXPECT_EQ(tags.Set(u"other", 0, kUntyped, 0, Bytes("v")), kVaultCorrupted);
  EXPECT_EQ(tags.Delete(u"a", 0, kUntyped), kVaultCorrupted);
  TagInfo info{};
  TagCursor* cursor = nullptr;
  // Opening does not report the damage; the first step does, and like a normal end it clears the
  // cursor and the name, so no close follows.
  ASSERT_EQ(TagEnumOpen(tags.file(), &info, &cursor, kUntypedFirst, kUntypedLast, 1), kVaultOk);
  EXPECT_EQ(tags.vault().Run(
                [&](Transaction* transaction) { return TagEnumNext(&info, &cursor, transaction); },
                false),
            kVaultCorrupted);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(info.name, nullptr);
  // Other ranges do not read it.
  EXPECT_EQ(tags.Set(u"a", 0, kTyped, 0, Bytes("v")), kVaultOk);
}

INSTANTIATE_TEST_SUITE_P(Table, TagDamage, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                           return info.param.label;
                         });

}  // namespace
}  // namespace tags_test
}  // namespace corvenna
