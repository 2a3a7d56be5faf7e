// Tags through the C functions: numbered, untyped named and typed named
// values of every size and type, buffers with their in/out sizes, the
// codes of missing tags and wrong types, and enumerations whose tags
// change between steps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/vault/api/c_interface/c_interface_fixture.h"
#include "tests/vault/support/tree_helpers.h"

namespace corvenna {
namespace c_interface_test {
namespace {

using objects_test::U8;

// Exercises the tag functions on one file, /f, in a ScratchVault set up by the CTags fixture.
// Values are written, the vault is usually reopened, and shared readers then check them:
// ExpectReadsBack for numbered and untyped named tags, the Getters table for typed ones. Walk runs
// an enumeration to its end and calls back after each tag, so a test can alter tags in mid-walk.
// Getters must stay in data type order, because tests derive the type number from the position.
constexpr uint32_t kLargest = 65524;  // the most one record holds

// Fills a repeatable pattern, so a test can rebuild the expected value from size and seed. The
// term i * 31 repeats every 256 bytes, and i / 256 shifts each following block by one. With seed 1
// the bytes start 1, 32, 63, and byte 256 is 2 instead of 1, so swapped blocks would show.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + i / 256);
  return bytes;
}

class CTags : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests may rely on the vault being
  // open and /f existing.
  void SetUp() override {
    ASSERT_EQ(vault_.result(), kVaultOk);
    ASSERT_EQ(NewFile(context(), u"/f", "data"), kVaultOk);
  }
  // Asked for at each use instead of being kept, so calls after vault_.Reopen() use the context
  // the vault has then.
  VaultContext* context() const { return vault_.context(); }
  uint64_t ChangeTime() { return InfoOf(context(), u"/f", 32).change; }

  ScratchVault vault_;
};

// A numbered or untyped named tag read back through each way of asking:
// the information call, a null buffer, one byte short and the exact size.
struct TagAccess {
  std::function<int(uint8_t*, uint32_t*)> info;  // exists, bytes
  // The size is in/out: capacity of the buffer going in, full size of the value coming out, also
  // when the buffer is too small.
  std::function<int(void*, uint32_t*)> get;
};

// Runs the four queries in turn and resets bytes before each read, because every call overwrites
// it with the value's size.
void ExpectReadsBack(const TagAccess& tag, const std::vector<uint8_t>& value) {
  uint8_t exists = 0;
  uint32_t bytes = 0x5555;
  ASSERT_EQ(tag.info(&exists, &bytes), kVaultOk);
  // Existence is reported as 0xFF, not 1, so callers should test for nonzero.
  EXPECT_EQ(exists, 0xFF);
  EXPECT_EQ(bytes, value.size());
  // A capacity of 100 with a null buffer must not count as room: a 1-byte value still gives
  // kVaultBufferTooSmall. An empty value has nothing to copy and succeeds.
  bytes = 100;
  EXPECT_EQ(tag.get(nullptr, &bytes), value.empty() ? kVaultOk : kVaultBufferTooSmall);
  EXPECT_EQ(bytes, value.size());
  // The spare last byte detects a write past the value. It also gives an empty value a real
  // address to pass.
  std::vector<uint8_t> buffer(value.size() + 1, 0xEE);
  // An empty value cannot be one byte short; size() - 1 would wrap round to a huge number.
  if (!value.empty()) {
    bytes = static_cast<uint32_t>(value.size() - 1);
    EXPECT_EQ(tag.get(buffer.data(), &bytes), kVaultBufferTooSmall);
    EXPECT_EQ(bytes, value.size());
  }
  bytes = static_cast<uint32_t>(value.size());
  ASSERT_EQ(tag.get(buffer.data(), &bytes), kVaultOk);
  EXPECT_EQ(bytes, value.size());
  EXPECT_TRUE(std::equal(value.begin(), value.end(), buffer.begin()));
  EXPECT_EQ(buffer.back(), 0xEE) << "written past the value";
}

TEST_F(CTags, NumberedTagsOfEverySizeRoundTrip) {
  // Ids and sizes pair up by index, so id 0 holds the empty value and 0xCFFF the 65524-byte one.
  // The id just above, 0xD000, is refused further down.
  const uint16_t ids[] = {0, 1, 0x8000, 0xCFFF};
  const size_t sizes[] = {0, 1, 4000, kLargest};
  for (size_t i = 0; i < 4; ++i) {
    std::vector<uint8_t> value = Bytes(sizes[i], uint8_t(i));
    ASSERT_EQ(VaultApiSetTag(context(), u"/f", ids[i], value.data(), uint32_t(value.size())),
              kVaultOk);
  }
  // Reopening makes the values come from the stored vault and not from state kept by the context
  // that wrote them.
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "id " << ids[i] << " size " << sizes[i]);
    uint16_t id = ids[i];
    TagAccess tag{
        [&](uint8_t* e, uint32_t* b) { return VaultApiGetTagInfo(context(), u"/f", id, e, b); },
        [&](void* buf, uint32_t* b) { return VaultApiGetTag(context(), u"/f", id, buf, b); }};
    // The size and seed must match those of the writing loop, since the value is generated again
    // and not kept.
    ExpectReadsBack(tag, Bytes(sizes[i], uint8_t(i)));
  }
  // One byte over the limit, 65525, is refused.
  std::vector<uint8_t> too_large(kLargest + 1);
  EXPECT_EQ(VaultApiSetTag(context(), u"/f", 2, too_large.data(), kLargest + 1),
            kVaultInvalidParameter);
  EXPECT_EQ(VaultApiSetTag(context(), u"/f", 0xD000, "x", 1), kVaultInvalidParameter);

  ASSERT_EQ(VaultApiDeleteTag(context(), u"/f", 1), kVaultOk);
  uint8_t exists = 0x55;
  uint32_t bytes = 0x55;
  // Asking about a deleted tag succeeds and answers 0, whereas reading or deleting it fails with
  // kVaultTagNotFound. A missing file has its own code.
  ASSERT_EQ(VaultApiGetTagInfo(context(), u"/f", 1, &exists, &bytes), kVaultOk);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(VaultApiGetTag(context(), u"/f", 1, nullptr, &bytes), kVaultTagNotFound);
  EXPECT_EQ(VaultApiDeleteTag(context(), u"/f", 1), kVaultTagNotFound);
  EXPECT_EQ(VaultApiGetTag(context(), u"/missing", 0, nullptr, &bytes), kVaultFileNotFound);
}

TEST_F(CTags, SetTagsWritesAllOrNoneAndMovesTheChangeTimeOnce) {
  // The oversized value stands last, so a call that stored tags as it went would leave 5 and 6
  // behind for the loop below to find.
  const std::vector<uint8_t> one = Bytes(10, 1), two = Bytes(0, 2), big(kLargest + 1);
  const uint16_t ids[] = {5, 6, 7};
  const void* data[] = {one.data(), two.data(), big.data()};
  const uint32_t sizes[] = {10, 0, kLargest + 1};
  EXPECT_EQ(VaultApiSetTags(context(), u"/f", 3, ids, data, sizes), kVaultInvalidParameter);
  for (uint16_t id : ids) {
    uint8_t exists = 0x55;
    ASSERT_EQ(VaultApiGetTagInfo(context(), u"/f", id, &exists, nullptr), kVaultOk);
    EXPECT_EQ(exists, 0) << "tag " << id;
  }
  // Taken after the refused call, so the increase checked next belongs to the successful one.
  uint64_t before = ChangeTime();
  // The same arrays serve again; a count of 2 leaves the oversized third entry out.
  ASSERT_EQ(VaultApiSetTags(context(), u"/f", 2, ids, data, sizes), kVaultOk);
  EXPECT_GT(ChangeTime(), before);
  uint32_t bytes = 10;
  std::vector<uint8_t> read(10);
  ASSERT_EQ(VaultApiGetTag(context(), u"/f", 5, read.data(), &bytes), kVaultOk);
  EXPECT_EQ(read, one);
  // Here bytes is still 10 from the read before, so the 0 checked next was written by this call.
  ASSERT_EQ(VaultApiGetTag(context(), u"/f", 6, nullptr, &bytes), kVaultOk);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(VaultApiSetTags(context(), u"/f", 1, nullptr, data, sizes), kVaultInvalidParameter);
}

TEST_F(CTags, NamedTagsOfEverySizeRoundTripUnderTheCaseRule) {
  const char16_t* names[] = {u"empty", u"one", u"large"};
  const size_t sizes[] = {0, 1, 60000};
  for (size_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> value = Bytes(sizes[i], uint8_t(i + 7));
    ASSERT_EQ(VaultApiSetNamedTag(context(), u"/f", names[i], value.data(), uint32_t(value.size())),
              kVaultOk);
  }
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  for (size_t i = 0; i < 3; ++i) {
    // The vault compares names without case.
    std::u16string upper(names[i]);
    // Plain arithmetic that holds for a to z only, which is all these names contain: 'e' is 0x65
    // and becomes 0x45, 'E'.
    for (char16_t& unit : upper) unit = unit - u'a' + u'A';
    SCOPED_TRACE(testing::Message() << "size " << sizes[i]);
    TagAccess tag{[&](uint8_t* e, uint32_t* b) {
                    return VaultApiGetNamedTagInfo(context(), u"/f", upper.c_str(), e, b);
                  },
                  [&](void* buf, uint32_t* b) {
                    return VaultApiGetNamedTag(context(), u"/f", upper.c_str(), buf, b);
                  }};
    ExpectReadsBack(tag, Bytes(sizes[i], uint8_t(i + 7)));
  }
  // A typed tag of the same name is another tag.
  uint8_t exists = 0x55, type = 0x55;
  // The untyped tag "one" still exists at this point, yet the typed query answers 0 for both
  // outputs.
  ASSERT_EQ(VaultApiGetTypedTagInfo(context(), u"/f", u"one", &exists, &type), kVaultOk);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(type, 0);

  // The case rule covers deletion too: "ONE" removes the tag that was set as "one".
  ASSERT_EQ(VaultApiDeleteNamedTag(context(), u"/f", u"ONE"), kVaultOk);
  uint32_t bytes = 0x55;
  ASSERT_EQ(VaultApiGetNamedTagInfo(context(), u"/f", u"one", &exists, &bytes), kVaultOk);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(VaultApiGetNamedTag(context(), u"/f", u"one", nullptr, &bytes), kVaultTagNotFound);
  EXPECT_EQ(VaultApiDeleteNamedTag(context(), u"/f", u"one"), kVaultTagNotFound);
  EXPECT_EQ(VaultApiSetNamedTag(context(), u"/f", nullptr, "x", 1), kVaultInvalidParameter);
}

// One getter per data type, in data type order from 1; each returns the
// value's bytes (texts with their terminator).
using Getter = std::function<int(VaultContext*, const char16_t*, std::vector<uint8_t>*)>;

// T is deduced from the getter's own signature. The output is filled even when the call fails,
// with whatever value then holds, so look at the result before the bytes.
template <typename T>
Getter FixedGetter(int (*get)(VaultContext*, const char16_t*, const char16_t*, T*)) {
  return [get](VaultContext* context, const char16_t* name, std::vector<uint8_t>* out) {
    T value{};
    int result = get(context, u"/f", name, &value);
    out->resize(sizeof value);
    std::memcpy(out->data(), &value, sizeof value);
    return result;
  };
}

// Asks for the size with a null buffer, then reads into one of exactly that size. Even an empty
// text needs its terminator, so kVaultBufferTooSmall is the expected first answer. Any other code,
// such as a wrong type or a missing tag, goes straight back with the output untouched.
template <typename Unit>
Getter TextGetter(int (*get)(VaultContext*, const char16_t*, const char16_t*, Unit*, uint32_t*)) {
  return [get](VaultContext* context, const char16_t* name, std::vector<uint8_t>* out) {
    uint32_t bytes = 0;
    int result = get(context, u"/f", name, nullptr, &bytes);
    if (result != kVaultBufferTooSmall) return result;
    out->assign(bytes, 0xEE);
    return get(context, u"/f", name, reinterpret_cast<Unit*>(out->data()), &bytes);
  };
}

// Position g holds the getter of data type g + 1: boolean 1, string 2, date 3, integer 4, ANSI
// string 5. Changing the order would break the type check in the typed test.
const std::vector<Getter>& Getters() {
  static const std::vector<Getter> getters = {
      FixedGetter(VaultApiGetBooleanTag), TextGetter(VaultApiGetStringTag),
      FixedGetter(VaultApiGetDateTag), FixedGetter(VaultApiGetIntegerTag),
      TextGetter(VaultApiGetAnsiStringTag)};
  return getters;
}

// The count is in elements, not bytes, and must include a terminator if one is expected: six
// char16_t units give 12 bytes.
template <typename T>
std::vector<uint8_t> BytesOf(const T* data, size_t count) {
  std::vector<uint8_t> bytes(count * sizeof(T));
  std::memcpy(bytes.data(), data, bytes.size());
  return bytes;
}

TEST_F(CTags, TypedTagsReadBackOnlyAsTheirOwnType) {
  // With its terminator this takes 60002 bytes and the ANSI text below 60001, both under the 65524
  // bytes a record holds.
  const std::u16string long_text(30000, u'\u00e9');
  const std::string long_ansi(60000, 'q');
  struct Case {
    const char16_t* name;
    uint8_t type;
    // The setters capture the test's locals by reference, so they must run within this test.
    std::function<int(const char16_t*)> set;
    std::vector<uint8_t> value;
  };
  const uint64_t ticks = 133444555666777888ull;
  const int64_t integer = -1234567890123ll;
  // Neither 0 nor 1, so the read shows that the byte comes back unchanged and is not reduced to a
  // truth value.
  const uint8_t flag = 0x7F;
  const std::vector<Case> cases = {
      {u"flag", 1,
       [&](const char16_t* n) { return VaultApiSetBooleanTag(context(), u"/f", n, flag); },
       BytesOf(&flag, 1)},
      {u"text", 2,
       [&](const char16_t* n) { return VaultApiSetStringTag(context(), u"/f", n, u"h\u00e9llo"); },
       BytesOf(u"h\u00e9llo", 6)},
      {u"empty text", 2,
       [&](const char16_t* n) { return VaultApiSetStringTag(context(), u"/f", n, u""); },
       BytesOf(u"", 1)},
      {u"long text", 2,
       [&](const char16_t* n) {
         return VaultApiSetStringTag(context(), u"/f", n, long_text.c_str());
       },
       BytesOf(long_text.c_str(), long_text.size() + 1)},
      {u"when", 3,
       [&](const char16_t* n) { return VaultApiSetDateTag(context(), u"/f", n, ticks); },
       BytesOf(&ticks, 1)},
      {u"count", 4,
       [&](const char16_t* n) { return VaultApiSetIntegerTag(context(), u"/f", n, integer); },
       BytesOf(&integer, 1)},
      {u"ansi", 5,
       [&](const char16_t* n) { return VaultApiSetAnsiStringTag(context(), u"/f", n, "bytes"); },
       BytesOf("bytes", 6)},
      {u"empty ansi", 5,
       [&](const char16_t* n) { return VaultApiSetAnsiStringTag(context(), u"/f", n, ""); },
       BytesOf("", 1)},
      {u"long ansi", 5,
       [&](const char16_t* n) {
         return VaultApiSetAnsiStringTag(context(), u"/f", n, long_ansi.c_str());
       },
       BytesOf(long_ansi.c_str(), long_ansi.size() + 1)},
  };
  for (const Case& c : cases) ASSERT_EQ(c.set(c.name), kVaultOk) << U8(c.name);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.name));
    uint8_t exists = 0, type = 0;
    ASSERT_EQ(VaultApiGetTypedTagInfo(context(), u"/f", c.name, &exists, &type), kVaultOk);
    EXPECT_EQ(exists, 0xFF);
    EXPECT_EQ(type, c.type);
    // Tries all five getters on each tag: one must succeed and the other four must report the
    // wrong type.
    for (size_t g = 0; g < Getters().size(); ++g) {
      std::vector<uint8_t> read;
      int result = Getters()[g](context(), c.name, &read);
      if (g + 1 == c.type) {
        ASSERT_EQ(result, kVaultOk);
        // Compared inside EXPECT_TRUE so that a mismatch prints a byte count and not up to 60000
        // bytes.
        EXPECT_TRUE(read == c.value) << read.size() << " bytes read";
      } else {
        EXPECT_EQ(result, kVaultInvalidTagType) << "getter of type " << g + 1;
      }
    }
  }
  // A text buffer one byte short: the size it needs comes back.
  char16_t text[6];
  // The text has five units and a terminator, so it needs 12 bytes and 11 is one short. The ANSI
  // tag below needs 6 and is offered 5.
  uint32_t bytes = 11;
  EXPECT_EQ(VaultApiGetStringTag(context(), u"/f", u"text", text, &bytes), kVaultBufferTooSmall);
  EXPECT_EQ(bytes, 12u);
  char ansi[6];
  bytes = 5;
  EXPECT_EQ(VaultApiGetAnsiStringTag(context(), u"/f", u"ansi", ansi, &bytes),
            kVaultBufferTooSmall);
  EXPECT_EQ(bytes, 6u);

  // Missing tags, by every getter and the delete.
  ASSERT_EQ(VaultApiDeleteTypedTag(context(), u"/f", u"count"), kVaultOk);
  // Once the tag is gone, getters of the other types report it missing too, not a wrong type.
  for (const Getter& get : Getters()) {
    std::vector<uint8_t> read;
    EXPECT_EQ(get(context(), u"count", &read), kVaultTagNotFound);
  }
  EXPECT_EQ(VaultApiDeleteTypedTag(context(), u"/f", u"count"), kVaultTagNotFound);
  uint8_t exists = 0x55, type = 0x55;
  ASSERT_EQ(VaultApiGetTypedTagInfo(context(), u"/f", u"count", &exists, &type), kVaultOk);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(VaultApiSetStringTag(context(), u"/f", u"t", nullptr), kVaultInvalidParameter);
  // The tag was deleted above, yet the null output is what gets reported, so the argument is
  // judged before the tag is looked up.
  EXPECT_EQ(VaultApiGetIntegerTag(context(), u"/f", u"count", nullptr), kVaultInvalidParameter);
}

using Enumerate = int (*)(VaultContext*, const char16_t*, uint32_t, TagSearchHandle**, TagInfo*);

// Walks an enumeration to its end; between steps, change(step) may alter
// the tags. Returns the names reported, in order.
std::vector<std::u16string> Walk(VaultContext* context, Enumerate open, uint32_t flags,
                                 const std::function<void(size_t, const TagInfo&)>& step) {
  // Names are copied as they arrive, because the text behind info.name is released as the
  // enumeration goes on.
  std::vector<std::u16string> names;
  TagSearchHandle* handle = nullptr;
  TagInfo info{};
  // The opening call already delivers the first tag. If there is none it returns
  // kVaultTagNotFound, the loop is skipped and the result is empty.
  int result = open(context, u"/f", flags, &handle, &info);
  while (result == kVaultOk) {
    EXPECT_NE(handle, nullptr);
    names.emplace_back(info.name);
    // The callback gets a position counted from 0 and runs before the next tag is fetched, so its
    // changes fall between two steps.
    step(names.size() - 1, info);
    result = VaultApiTagEnumNext(context, &handle, &info);
  }
  // Reaching the end releases the handle and clears the name, which is why no VaultApiTagEnumClose
  // follows.
  EXPECT_EQ(result, kVaultTagNotFound);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(info.name, nullptr);
  return names;
}

std::u16string Name(int i) {
  return u"tag" + Utf16(std::to_string(i));
}

// Tags added, replaced and deleted between the steps: no tag comes twice,
// every tag that stays throughout comes once, a tag deleted before its
// turn never comes, and values fetched are the tag's own.
TEST_F(CTags, EnumerationsWithChangesBetweenStepsReportEachTagOnce) {
  constexpr int kCount = 24;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(VaultApiSetIntegerTag(context(), u"/f", Name(i).c_str(), i), kVaultOk);
    ASSERT_EQ(VaultApiSetNamedTag(context(), u"/f", Name(i).c_str(), "v", 1), kVaultOk);
  }
  std::set<std::u16string> reported, deleted;
  auto change = [&](size_t step, const TagInfo& info) {
    // Recorded before any deletion is considered, so the current tag counts as reported and cannot
    // be chosen as the victim.
    reported.insert(info.name);
    ASSERT_EQ(info.data_type, 4);
    ASSERT_EQ(info.value_size, 8u);
    ASSERT_NE(info.value, nullptr);
    int64_t value = 0;
    std::memcpy(&value, info.typed_value, 8);
    // Each tag's value is the number in its name, so this ties the value fetched to the right tag.
    // Added tags keep to the same rule.
    EXPECT_EQ(Name(int(value)), std::u16string(info.name));
    // Changes are made at steps 0, 3, 6 and so on; the other steps only check the tag.
    if (step % 3 != 0) return;
    // Replace the tag just reported, delete one not reported yet, add one.
    ASSERT_EQ(VaultApiSetIntegerTag(context(), u"/f", info.name, value), kVaultOk);
    // Victims are taken from the far end: step 0 picks tag23, step 3 picks tag20. From step 24 on
    // the number is negative, no such tag exists, and the failed delete is not recorded.
    std::u16string victim = Name(kCount - 1 - int(step));
    if (reported.count(victim) == 0 &&
        VaultApiDeleteTypedTag(context(), u"/f", victim.c_str()) == kVaultOk)
      deleted.insert(victim);
    // Step 0 adds tag24, step 3 adds tag27. An added tag may or may not be reported; the check
    // below looks just at the first 24.
    ASSERT_EQ(VaultApiSetIntegerTag(context(), u"/f", Name(kCount + int(step)).c_str(),
                                    kCount + int(step)),
              kVaultOk);
  };
  std::vector<std::u16string> typed = Walk(context(), VaultApiEnumTypedTags, 1, change);
  // A set drops duplicates, so a smaller size than the list means some name was reported twice.
  std::set<std::u16string> seen(typed.begin(), typed.end());
  EXPECT_EQ(seen.size(), typed.size()) << "a tag came twice";
  for (int i = 0; i < kCount; ++i) {
    bool was_deleted = deleted.count(Name(i)) != 0;
    // Works both ways: a tag that stayed must have been seen, and one deleted before its turn must
    // not.
    EXPECT_EQ(seen.count(Name(i)) != 0, !was_deleted) << U8(Name(i));
  }
  // Makes sure the deletion branch really ran, as the check above would pass without any deletion.
  EXPECT_FALSE(deleted.empty());

  // The untyped tags are another enumeration; without the flag no values.
  std::vector<std::u16string> untyped =
      Walk(context(), VaultApiEnumNamedTags, 0, [](size_t, const TagInfo& info) {
        EXPECT_EQ(info.value, nullptr);
        EXPECT_EQ(info.data_type, 0);
      });
  // Still 24: the typed deletions and additions under the same names did not touch the untyped
  // tags.
  EXPECT_EQ(untyped.size(), size_t(kCount));
}

TEST_F(CTags, EnumerationHandlesEndFreedAndRefuseOtherVaults) {
  TagSearchHandle* handle = nullptr;
  TagInfo info{};
  // An enumeration with nothing to report ends in the opening call, leaving no handle to close.
  EXPECT_EQ(VaultApiEnumTypedTags(context(), u"/f", 0, &handle, &info), kVaultTagNotFound);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(VaultApiEnumNamedTags(context(), u"/missing", 0, &handle, &info), kVaultFileNotFound);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(VaultApiEnumNamedTags(context(), u"/f", 0, nullptr, &info), kVaultInvalidParameter);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(VaultApiSetBooleanTag(context(), u"/f", Name(i).c_str(), 1), kVaultOk);

  // Closed half way: the handle and the texts go.
  ASSERT_EQ(VaultApiEnumTypedTags(context(), u"/f", 1, &handle, &info), kVaultOk);
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(info.name, nullptr);
  EXPECT_NE(info.value, nullptr);
  EXPECT_EQ(VaultApiTagEnumClose(context(), &handle, &info), kVaultOk);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(info.name, nullptr);
  // Closing again with the handle already null is accepted, so cleanup code may call it without
  // checking first.
  EXPECT_EQ(VaultApiTagEnumClose(context(), &handle, &info), kVaultOk);

  // A handle of another open vault.
  ScratchVault other("other");
  ASSERT_EQ(other.result(), kVaultOk);
  ASSERT_EQ(VaultApiEnumTypedTags(context(), u"/f", 0, &handle, &info), kVaultOk);
  EXPECT_EQ(info.value, nullptr);  // values only when asked
  // The failed step also consumes the handle, so the walk cannot be resumed with the right vault;
  // a new enumeration is opened below.
  EXPECT_EQ(VaultApiTagEnumNext(other.context(), &handle, &info), kVaultFileClosedUnexpectedly);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(info.name, nullptr);

  // A handle kept while its vault closed and opened again.
  ASSERT_EQ(VaultApiEnumTypedTags(context(), u"/f", 0, &handle, &info), kVaultOk);
  // The handle belongs to the earlier opening, so it is refused although the vault is the same
  // one.
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_EQ(VaultApiTagEnumNext(context(), &handle, &info), kVaultFileClosedUnexpectedly);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(info.name, nullptr);
  // The step before cleared the handle. Stepping with a null handle is an error, unlike closing
  // with one.
  EXPECT_EQ(VaultApiTagEnumNext(context(), &handle, &info), kVaultInvalidParameter);
}

}  // namespace
}  // namespace c_interface_test
}  // namespace corvenna
