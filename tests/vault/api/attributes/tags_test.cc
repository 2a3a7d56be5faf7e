// Tag operations through the namespace: numbered, untyped named and typed
// named tags, and their enumerations.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/vault/api/attributes/attributes_fixture.h"
#include "vault/api/vault_tags.h"
#include "vault/objects/object_records.h"
#include "vault/objects/tags.h"

namespace corvenna {
namespace attributes_test {
namespace {

// Checks the three kinds of tag on one file: numbered ones, untyped named ones and named ones with
// a type, the named kinds kept in separate ranges. Values are set, read back, often after a
// reopen, and deleted through the public calls, while WriteRawTag goes beneath them to store
// shapes the setters do not write. An info call answers a missing tag with success and a cleared
// flag, whereas reading or deleting it gives kVaultTagNotFound. Enumerate walks a whole range
// through a handle that the vault clears at the end. Several tests finish with ExpectFileIntact,
// since tags share the file with its data.
class Tags : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(CreateFile(vault_, u"/f"), kVaultOk);
    ASSERT_EQ(WriteFile(vault_, u"/f", data_), kVaultOk);
  }
  // Asked for again after a Reopen instead of being kept in a variable, so that no test goes on
  // with the context of the closed vault.
  VaultContext* context() { return vault_.context(); }
  // The record written as it is, for values no setter writes.
  int WriteRawTag(const std::u16string& name, uint8_t data_type, std::vector<uint8_t> value) {
    // Declared outside the lambda, so that the object stays held until the transaction has run.
    HeldObject held(vault_, u"/f");
    return vault_.Run([&](Transaction* transaction) {
      ObjectLockGuard guard(held.node());
      // The name goes in with its length in units, and the typed range is given, so the typed
      // getters find the record under any type and width.
      return ObjectSetTag(held.node(), transaction, name.data(), uint32_t(name.size()), 0,
                          kTypedTagFirst, kTypedTagLast, data_type, value.data(),
                          uint32_t(value.size()));
    });
  }
  // Looks for side effects of tag work: the 9000 bytes must read back unchanged, the attributes
  // must be exactly kAttrFile with no further bit, and the walk must find nothing to report.
  void ExpectFileIntact() {
    std::vector<uint8_t> read;
    ASSERT_EQ(ReadFile(vault_, u"/f", &read), kVaultOk);
    EXPECT_TRUE(read == data_);
    EXPECT_EQ(InfoOf(vault_, u"/f").attributes, uint32_t{kAttrFile});
    EXPECT_TRUE(vault_.Walk().empty());
  }
  // The second argument 0 makes tag names ignore case, which is why "FLAG" finds "flag"; the vault
  // made with 1 tells them apart.
  ObjectVault vault_{4096, 0};
  const std::vector<uint8_t> data_ = Pattern(9000, 5);
};

TEST_F(Tags, NumberedTagsRoundTrip) {
  const std::vector<uint8_t> value = Pattern(300, 9);
  // The odd start values 0x55 and 77 prove that the info call writes both outputs even when the
  // tag is missing.
  uint8_t exists = 0x55;
  uint32_t size = 77;
  ASSERT_EQ(VaultGetTagInfo(context(), u"/f", 0x8000, &exists, &size), kVaultOk);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(size, 0u);
  std::vector<uint8_t> buffer(400, 0xEE);
  size = uint32_t(buffer.size());
  EXPECT_EQ(VaultGetTag(context(), u"/f", 0x8000, buffer.data(), &size), kVaultTagNotFound);
  EXPECT_EQ(VaultDeleteTag(context(), u"/f", 0x8000), kVaultTagNotFound);

  ASSERT_EQ(VaultSetTag(context(), u"/f", 0x8000, value.data(), uint32_t(value.size())), kVaultOk);
  ASSERT_EQ(VaultSetTag(context(), u"/f", 7, nullptr, 0), kVaultOk);  // empty, still there
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  ASSERT_EQ(VaultGetTagInfo(context(), u"/f", 0x8000, &exists, &size), kVaultOk);
  // A flag for yes is 0xFF, not 1, so a comparison with 1 would fail.
  EXPECT_EQ(exists, 0xFF);
  EXPECT_EQ(size, 300u);
  ASSERT_EQ(VaultGetTagInfo(context(), u"/f", 7, &exists, &size), kVaultOk);
  EXPECT_EQ(exists, 0xFF);
  EXPECT_EQ(size, 0u);
  // Too small a buffer: nothing copied, the size needed reported.
  size = 299;
  // 299 is one byte short. The buffer keeps its 0xEE, since a tag is copied whole or not at all,
  // unlike a link's text, of which the part that fits is copied.
  EXPECT_EQ(VaultGetTag(context(), u"/f", 0x8000, buffer.data(), &size), kVaultBufferTooSmall);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(buffer[0], 0xEE);
  size = 0;
  // A null buffer with size 0 is the way to ask for the size alone.
  EXPECT_EQ(VaultGetTag(context(), u"/f", 0x8000, nullptr, &size), kVaultBufferTooSmall);
  EXPECT_EQ(size, 300u);
  size = uint32_t(buffer.size());
  ASSERT_EQ(VaultGetTag(context(), u"/f", 0x8000, buffer.data(), &size), kVaultOk);
  EXPECT_EQ(size, 300u);
  EXPECT_TRUE(std::equal(value.begin(), value.end(), buffer.begin()));

  ASSERT_EQ(VaultDeleteTag(context(), u"/f", 0x8000), kVaultOk);
  ASSERT_EQ(VaultGetTagInfo(context(), u"/f", 0x8000, &exists, &size), kVaultOk);
  EXPECT_EQ(exists, 0);
  ExpectFileIntact();
}

// Ids from the named tags' range up are the engine's own records: the
// information record, the data and key records, references. Raw access to
// them would break the file or show its password hash.
TEST_F(Tags, NumberedIdsOfTheEnginesRecordsAreRefused) {
  // The first id of a range and its last are the places where a range check slips, so both ends of
  // the untyped range are tried along with single engine records.
  const uint16_t ids[] = {kTypedTagFirst,  kNamedTagFirst,     kNamedTagLast,
                          kRecordInfo,     kRecordDataStream,  kRecordEncryption,
                          kRecordBlockMap, kRecordCompression, kRecordDead};
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (uint16_t id : ids) {
    uint8_t exists = 0;
    uint32_t size = 8;
    uint8_t buffer[8];
    EXPECT_EQ(VaultSetTag(context(), u"/f", id, junk, 8), kVaultInvalidParameter) << id;
    EXPECT_EQ(VaultGetTagInfo(context(), u"/f", id, &exists, &size), kVaultInvalidParameter);
    EXPECT_EQ(VaultGetTag(context(), u"/f", id, buffer, &size), kVaultInvalidParameter);
    EXPECT_EQ(VaultDeleteTag(context(), u"/f", id), kVaultInvalidParameter);
    const uint32_t sizes[] = {8};
    const uint8_t* data[] = {junk};
    // The batch call must apply the same rule to its ids as the single one; otherwise it would be
    // a way round it.
    EXPECT_EQ(VaultSetTags(context(), u"/f", 1, &id, data, sizes), kVaultInvalidParameter);
  }
  // The id just below the typed range is still the caller's, which pins the border from the other
  // side.
  ASSERT_EQ(VaultSetTag(context(), u"/f", kTypedTagFirst - 1, junk, 8), kVaultOk);
  ExpectFileIntact();
}

TEST_F(Tags, SetTagsWritesAllOrNone) {
  const std::vector<uint8_t> small(10, 1);
  // One byte more than a record can hold.
  const std::vector<uint8_t> too_big(kRecordMaximumData + 1, 2);
  const uint16_t ids[] = {0x8000, 0x8001, 0x8002};
  {
    // The bad value stands in the middle on purpose: 0x8000 before it is valid, so a batch that
    // wrote as it went, without undoing, would leave that tag behind.
    const uint8_t* data[] = {small.data(), too_big.data(), small.data()};
    const uint32_t sizes[] = {10, uint32_t(too_big.size()), 10};
    EXPECT_EQ(VaultSetTags(context(), u"/f", 3, ids, data, sizes), kVaultInvalidParameter);
    for (uint16_t id : ids) {
      uint8_t exists = 0x55;
      // The size output may be null when just the existence is wanted.
      ASSERT_EQ(VaultGetTagInfo(context(), u"/f", id, &exists, nullptr), kVaultOk);
      EXPECT_EQ(exists, 0) << id;
    }
  }
  FileTicks before = InfoOf(vault_, u"/f").change;
  const uint8_t* data[] = {small.data(), small.data(), small.data()};
  const uint32_t sizes[] = {10, 5, 0};
  ASSERT_EQ(VaultSetTags(context(), u"/f", 3, ids, data, sizes), kVaultOk);
  for (size_t i = 0; i < 3; ++i) {
    uint8_t exists = 0;
    uint32_t size = 99;
    ASSERT_EQ(VaultGetTagInfo(context(), u"/f", ids[i], &exists, &size), kVaultOk);
    EXPECT_EQ(exists, 0xFF);
    // The third tag has size 0 and must still exist, so an empty value is not the same as no tag.
    EXPECT_EQ(size, sizes[i]);
  }
  // Equal times are accepted, because the clock may not have moved on between the two readings.
  EXPECT_GE(InfoOf(vault_, u"/f").change, before);
  // With a count of 0 the arrays are not needed and may be null; with a count of 1 a null id array
  // is refused.
  EXPECT_EQ(VaultSetTags(context(), u"/f", 0, nullptr, nullptr, nullptr), kVaultOk);
  EXPECT_EQ(VaultSetTags(context(), u"/f", 1, nullptr, data, sizes), kVaultInvalidParameter);
}

TEST_F(Tags, NamedTagsFollowTheVaultsCaseRule) {
  const uint8_t value[] = {9, 8, 7};
  ASSERT_EQ(VaultSetNamedTag(context(), u"/f", u"Colour", value, 3), kVaultOk);
  uint8_t exists = 0;
  uint32_t size = 0;
  ASSERT_EQ(VaultGetNamedTagInfo(context(), u"/f", u"COLOUR", &exists, &size), kVaultOk);
  EXPECT_EQ(exists, 0xFF);  // case mode 0
  EXPECT_EQ(size, 3u);
  // The untyped and typed ranges are apart.
  uint8_t type = 0x55;
  // The same name in the typed range is another tag, so this lookup finds nothing and sets the
  // type to 0.
  ASSERT_EQ(VaultGetTypedTagInfo(context(), u"/f", u"Colour", &exists, &type), kVaultOk);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(type, 0);
  uint8_t buffer[3] = {};
  size = 2;
  // The failed read puts the needed 3 into size, although 2 was offered.
  EXPECT_EQ(VaultGetNamedTag(context(), u"/f", u"colour", buffer, &size), kVaultBufferTooSmall);
  EXPECT_EQ(size, 3u);
  size = 3;
  ASSERT_EQ(VaultGetNamedTag(context(), u"/f", u"colour", buffer, &size), kVaultOk);
  EXPECT_TRUE(std::equal(buffer, buffer + 3, value));
  // Deleting follows the case rule as well: a third spelling removes the tag that "Colour" made.
  ASSERT_EQ(VaultDeleteNamedTag(context(), u"/f", u"colOUR"), kVaultOk);
  EXPECT_EQ(VaultDeleteNamedTag(context(), u"/f", u"Colour"), kVaultTagNotFound);
  EXPECT_EQ(VaultGetNamedTag(context(), u"/f", u"Colour", buffer, &size), kVaultTagNotFound);
  EXPECT_EQ(VaultSetNamedTag(context(), u"/f", nullptr, value, 3), kVaultInvalidParameter);
  EXPECT_EQ(VaultSetNamedTag(context(), u"/missing", u"x", value, 3), kVaultFileNotFound);

  // The counterpart with case mode 1: "COLOUR" is now a different name from "Colour" and is
  // reported as missing.
  ObjectVault sensitive(4096, 1);
  ASSERT_EQ(sensitive.Format(), kVaultOk);
  ASSERT_EQ(CreateFile(sensitive, u"/f"), kVaultOk);
  ASSERT_EQ(VaultSetNamedTag(sensitive.context(), u"/f", u"Colour", value, 3), kVaultOk);
  ASSERT_EQ(VaultGetNamedTagInfo(sensitive.context(), u"/f", u"COLOUR", &exists, &size), kVaultOk);
  EXPECT_EQ(exists, 0);
}

TEST_F(Tags, TypedValuesRoundTripAndAskForTheirType) {
  ASSERT_EQ(VaultSetBooleanTag(context(), u"/f", u"flag", 1), kVaultOk);
  ASSERT_EQ(VaultSetStringTag(context(), u"/f", u"title", u"h\u00e9llo"), kVaultOk);
  ASSERT_EQ(VaultSetAnsiStringTag(context(), u"/f", u"label", "plain"), kVaultOk);
  ASSERT_EQ(VaultSetDateTag(context(), u"/f", u"when", 133000000000000123ull), kVaultOk);
  ASSERT_EQ(VaultSetIntegerTag(context(), u"/f", u"count", -5), kVaultOk);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);

  // Type 0 marks the name that was not set; the loop derives from it that the tag must not exist
  // and that the stored type comes back as 0.
  const std::map<std::u16string, uint8_t> types = {
      {u"flag", kTagBoolean},  {u"title", kTagText},    {u"label", kTagAnsiText},
      {u"when", kTagDateTime}, {u"count", kTagInteger}, {u"none", 0}};
  for (const auto& [name, type] : types) {
    uint8_t exists = 0x55;
    uint8_t stored = 0x55;
    ASSERT_EQ(VaultGetTypedTagInfo(context(), u"/f", name.c_str(), &exists, &stored), kVaultOk);
    EXPECT_EQ(exists, type != 0 ? 0xFF : 0) << U8(name);
    EXPECT_EQ(stored, type) << U8(name);
  }
  uint8_t flag = 0;
  ASSERT_EQ(VaultGetBooleanTag(context(), u"/f", u"FLAG", &flag), kVaultOk);
  EXPECT_EQ(flag, 1);
  FileTicks when = 0;
  ASSERT_EQ(VaultGetDateTag(context(), u"/f", u"when", &when), kVaultOk);
  EXPECT_EQ(when, 133000000000000123ull);
  int64_t count = 0;
  ASSERT_EQ(VaultGetIntegerTag(context(), u"/f", u"count", &count), kVaultOk);
  EXPECT_EQ(count, -5);

  char16_t text[6] = {};
  // 10 bytes hold the 5 units of the text but not its terminator, so the call fails and raises
  // size to 12. The next call passes that size on as it is, and text has exactly the 6 units for
  // it.
  uint32_t size = 10;
  EXPECT_EQ(VaultGetStringTag(context(), u"/f", u"title", text, &size), kVaultBufferTooSmall);
  EXPECT_EQ(size, 12u);
  ASSERT_EQ(VaultGetStringTag(context(), u"/f", u"title", text, &size), kVaultOk);
  EXPECT_EQ(std::u16string(text), u"h\u00e9llo");
  char label[6] = {};
  // 5 characters and the terminator: the buffer is an exact fit, and the size reported is 6.
  size = sizeof(label);
  ASSERT_EQ(VaultGetAnsiStringTag(context(), u"/f", u"label", label, &size), kVaultOk);
  EXPECT_EQ(std::string(label), "plain");
  EXPECT_EQ(size, 6u);

  // Another type than the stored one, and missing tags.
  EXPECT_EQ(VaultGetIntegerTag(context(), u"/f", u"title", &count), kVaultInvalidTagType);
  EXPECT_EQ(VaultGetBooleanTag(context(), u"/f", u"count", &flag), kVaultInvalidTagType);
  EXPECT_EQ(VaultGetStringTag(context(), u"/f", u"label", text, &size), kVaultInvalidTagType);
  EXPECT_EQ(VaultGetDateTag(context(), u"/f", u"none", &when), kVaultTagNotFound);
  // A set of another type replaces the tag.
  ASSERT_EQ(VaultSetIntegerTag(context(), u"/f", u"title", 8), kVaultOk);
  ASSERT_EQ(VaultGetIntegerTag(context(), u"/f", u"title", &count), kVaultOk);
  EXPECT_EQ(count, 8);
  ASSERT_EQ(VaultDeleteTypedTag(context(), u"/f", u"title"), kVaultOk);
  // One delete was enough, so the integer had replaced the text and no second record of that name
  // was left.
  EXPECT_EQ(VaultDeleteTypedTag(context(), u"/f", u"title"), kVaultTagNotFound);
  ExpectFileIntact();
}

// Values read back are outside input: a fixed-width value of another width
// is no value of its type, and a text without its terminator is still
// handed out terminated.
TEST_F(Tags, StoredValuesOfTheWrongShape) {
  // An integer of 3 bytes, a date of 12 and a boolean of 2 are reported as corrupted instead of
  // being cut or padded to fit.
  ASSERT_EQ(WriteRawTag(u"short", kTagInteger, {1, 2, 3}), kVaultOk);
  ASSERT_EQ(WriteRawTag(u"long", kTagDateTime, std::vector<uint8_t>(12, 1)), kVaultOk);
  ASSERT_EQ(WriteRawTag(u"wide", kTagBoolean, {1, 1}), kVaultOk);
  // Five bytes are two UTF-16 units, 'a' and 'b', and half a unit. The half is dropped and a
  // terminator added, so the size reported below is 3 units, or 6 bytes.
  ASSERT_EQ(WriteRawTag(u"open", kTagText, {'a', 0, 'b', 0, 'c'}), kVaultOk);
  ASSERT_EQ(WriteRawTag(u"bytes", kTagAnsiText, {'x', 'y'}), kVaultOk);
  int64_t count = 0;
  EXPECT_EQ(VaultGetIntegerTag(context(), u"/f", u"short", &count), kVaultCorrupted);
  FileTicks when = 0;
  EXPECT_EQ(VaultGetDateTag(context(), u"/f", u"long", &when), kVaultCorrupted);
  uint8_t flag = 0;
  EXPECT_EQ(VaultGetBooleanTag(context(), u"/f", u"wide", &flag), kVaultCorrupted);
  // Filled with '#' so that the end of the string must come from the call and not from a zero that
  // was there before.
  std::vector<char16_t> text(8, u'#');
  uint32_t size = uint32_t(text.size() * 2);
  ASSERT_EQ(VaultGetStringTag(context(), u"/f", u"open", text.data(), &size), kVaultOk);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::u16string(text.data()), u"ab");
  std::vector<char> bytes(8, '#');
  size = uint32_t(bytes.size());
  ASSERT_EQ(VaultGetAnsiStringTag(context(), u"/f", u"bytes", bytes.data(), &size), kVaultOk);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string(bytes.data()), "xy");
}

// Every tag of the range once, then -27 with the handle gone.
std::map<std::u16string, uint8_t> Enumerate(VaultContext* context, bool typed, int* first) {
  // The map owns copies of the names, so they outlast info, which the next step overwrites.
  std::map<std::u16string, uint8_t> seen;
  TagSearchHandle* handle = nullptr;
  TagInfo info{};
  *first = typed ? VaultEnumTypedTags(context, u"/f", kTagEnumFetchValues, &handle, &info)
                 : VaultEnumNamedTags(context, u"/f", kTagEnumFetchValues, &handle, &info);
  if (*first != kVaultOk) {
    // A start that fails leaves no handle, so there is nothing to close.
    EXPECT_EQ(handle, nullptr);
    return seen;
  }
  int result = kVaultOk;
  while (result == kVaultOk) {
    // The starting call already delivers a tag, so info is recorded before moving on. emplace
    // reports false for a name seen before, which catches a tag returned twice.
    EXPECT_TRUE(seen.emplace(info.name, info.data_type).second) << U8(info.name);
    EXPECT_NE(handle, nullptr);
    result = VaultTagEnumNext(context, &handle, &info);
  }
  EXPECT_EQ(result, kVaultTagNotFound);
  EXPECT_EQ(handle, nullptr);
  // The end of the range has already cleared the handle; closing once more with null is allowed
  // and gives kVaultOk.
  EXPECT_EQ(VaultTagEnumClose(context, &handle, &info), kVaultOk);
  return seen;
}

TEST_F(Tags, EnumerationsReturnEachTagOfTheirRangeOnce) {
  int first = 0;
  EXPECT_TRUE(Enumerate(context(), true, &first).empty());
  EXPECT_EQ(first, kVaultTagNotFound);
  std::map<std::u16string, uint8_t> typed;
  for (int i = 0; i < 40; ++i) {
    std::u16string name = u"t" + U16(std::to_string(i));
    ASSERT_EQ(VaultSetIntegerTag(context(), u"/f", name.c_str(), i), kVaultOk);
    typed[name] = kTagInteger;
  }
  const uint8_t value[] = {1};
  ASSERT_EQ(VaultSetNamedTag(context(), u"/f", u"untyped", value, 1), kVaultOk);
  ASSERT_EQ(VaultSetTag(context(), u"/f", 0x8000, value, 1), kVaultOk);
  // Maps compare by name, so the order in which the enumeration delivers the 40 tags does not
  // matter. The untyped and the numbered tag must not appear among them.
  EXPECT_EQ(Enumerate(context(), true, &first), typed);
  EXPECT_EQ(Enumerate(context(), false, &first),
            (std::map<std::u16string, uint8_t>{{u"untyped", 0}}));
  TagSearchHandle* handle = nullptr;
  TagInfo info{};
  EXPECT_EQ(VaultEnumTypedTags(context(), u"/missing", 0, &handle, &info), kVaultFileNotFound);
  EXPECT_EQ(handle, nullptr);
}

// The close of a vault frees the cursors of its enumerations: a handle
// kept past it is refused and freed, never closed a second time.
TEST_F(Tags, AHandleOutlivingItsVaultIsRefused) {
  // Two tags, so that one is still to come when the vault is closed and the refusal below cannot
  // be mistaken for the end of the range.
  ASSERT_EQ(VaultSetBooleanTag(context(), u"/f", u"a", 1), kVaultOk);
  ASSERT_EQ(VaultSetBooleanTag(context(), u"/f", u"b", 0), kVaultOk);
  TagSearchHandle* handle = nullptr;
  TagInfo info{};
  ASSERT_EQ(VaultEnumTypedTags(context(), u"/f", 0, &handle, &info), kVaultOk);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_EQ(VaultTagEnumNext(context(), &handle, &info), kVaultFileClosedUnexpectedly);
  EXPECT_EQ(handle, nullptr);
  // The name is cleared along with the handle, so the caller is not left with a pointer from the
  // ended enumeration.
  EXPECT_EQ(info.name, nullptr);

  ASSERT_EQ(VaultEnumTypedTags(context(), u"/f", 0, &handle, &info), kVaultOk);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  // Closing is milder than stepping: for a handle from before the reopen it reports success and
  // clears the handle.
  EXPECT_EQ(VaultTagEnumClose(context(), &handle, &info), kVaultOk);
  EXPECT_EQ(handle, nullptr);

  // A handle of another, open vault: refused, its enumeration ended.
  ObjectVault other(4096, 0);
  ASSERT_EQ(other.Format(), kVaultOk);
  ASSERT_EQ(VaultEnumTypedTags(context(), u"/f", 0, &handle, &info), kVaultOk);
  // The context must be that of the vault where the enumeration began; that the other one is open
  // does not help.
  EXPECT_EQ(VaultTagEnumNext(other.context(), &handle, &info), kVaultFileClosedUnexpectedly);
  EXPECT_EQ(handle, nullptr);
  ExpectFileIntact();
}

}  // namespace
}  // namespace attributes_test
}  // namespace corvenna
