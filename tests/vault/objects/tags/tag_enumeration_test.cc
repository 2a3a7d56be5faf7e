// Tag enumeration: every tag of the range once with its value, then -27
// and the cursor gone; each tag present throughout reported exactly once
// while tags are added, deleted and rewritten between steps; the node
// reference given back; cursors left open freed when the vault closes; and
// tags found again after a reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "tests/support/model_seed.h"
#include "tests/vault/objects/tags/tag_vault.h"

namespace corvenna {
namespace tags_test {
namespace {

using TagModel = std::map<std::u16string, StoredTag>;

// The bytes depend on the length of the name, the round and the position, not on the letters. For
// "u3" in round 0 the first byte is 14, the next 15, and so on modulo 256. A new round shifts the
// pattern by 13, so a stale value differs from a rewritten one unless both are empty.
std::vector<uint8_t> ValueFor(const std::u16string& name, uint32_t round, size_t length) {
  std::vector<uint8_t> value(length);
  for (size_t i = 0; i < length; ++i)
    value[i] = static_cast<uint8_t>(name.size() * 7 + round * 13 + i);
  return value;
}

class TagEnumeration : public testing::Test {
 protected:
  void SetUp() override { tags_.Create(); }

  // Names are set in map order and matched exactly (case mode 1). A failed ASSERT leaves this
  // helper but not the test that called it.
  void SetAll(const TagModel& model, Range range) {
    for (const auto& [name, tag] : model)
      ASSERT_EQ(tags_.Set(name, 1, range, tag.data_type, tag.value), kVaultOk);
  }

  // Each step gets its own transaction, which is not committed, so a callback between two steps
  // can run and commit transactions of its own. The cursor goes in by address because the step
  // that ends the enumeration also nulls it.
  int Next(TagInfo* info, TagCursor** cursor) {
    return tags_.vault().Run(
        [&](Transaction* transaction) { return TagEnumNext(info, cursor, transaction); }, false);
  }

  // Runs an enumeration to its end; between steps calls between(reported).
  TagModel Enumerate(Range range, const std::function<void(const StoredTag&)>& between = {}) {
    TagModel reported;
    TagInfo info{};
    TagCursor* cursor = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(
        TagEnumOpen(tags_.file(), &info, &cursor, range.first, range.last, kTagEnumFetchValues),
        kVaultOk);
    int result = kVaultOk;
    for (int steps = 0; (result = Next(&info, &cursor)) == kVaultOk; ++steps) {
      // A range has 1024 types, so 5000 steps leave ample room for tags added on the way and still
      // stop a cursor that circles.
      if (steps > 5000) {
        ADD_FAILURE() << "the enumeration does not end";
        // On this path the cursor is still open and has to be closed by hand; at a normal end the
        // last step has already done so.
        TagEnumClose(&info, cursor);
        return reported;
      }
      // The name and value are copied out of info before the callback and the next step, both of
      // which may change what info refers to.
      StoredTag tag{info.name, info.data_type, {info.value, info.value + info.value_size}};
      EXPECT_EQ(info.typed_value, info.value);
      // emplace refuses a name that is already there, which is how a second report of the same tag
      // shows.
      EXPECT_TRUE(reported.emplace(tag.name, tag).second)
          << "reported twice: " << objects_test::U8(tag.name);
      if (between) between(tag);
    }
    EXPECT_EQ(result, kVaultTagNotFound);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(info.name, nullptr);
    return reported;
  }

  TagVault tags_{512};
};

TEST_F(TagEnumeration, EveryTagOfTheRangeOnceThenTheCursorIsGone) {
  TagModel untyped;
  TagModel typed;
  for (uint32_t i = 0; i < 30; ++i) {
    std::u16string name = U16("u" + std::to_string(i));
    // The value of u0 is empty, so a tag without any bytes is covered as well.
    untyped[name] = {name, 0, ValueFor(name, 0, i * 40)};  // up to 1160 bytes: pages spanned
  }
  for (uint32_t i = 0; i < 5; ++i) {
    std::u16string name = U16("t" + std::to_string(i));
    typed[name] = {name, static_cast<uint8_t>(i + 1), ValueFor(name, 1, 8)};
  }
  SetAll(untyped, kUntyped);
  SetAll(typed, kTyped);
  // Taken after the sets, so that the comparison below measures just what the two enumerations
  // took and gave back.
  uint32_t references = tags_.file()->references;
  EXPECT_EQ(Enumerate(kUntyped), untyped);
  EXPECT_EQ(Enumerate(kTyped), typed);
  EXPECT_EQ(tags_.file()->references, references);
  EXPECT_EQ(tags_.file()->tag_cursors, nullptr);
}

// Opening succeeds even with nothing to report; it is the first step that returns
// kVaultTagNotFound and clears the cursor.
TEST_F(TagEnumeration, AnEmptyRangeEndsAtOnce) {
  EXPECT_TRUE(Enumerate(kUntyped).empty());
}

TEST_F(TagEnumeration, TagsPresentThroughoutAreReportedOnceWhileOthersChange) {
  ModelRun run = ModelRunFromEnvironment(60);
  std::mt19937_64 random(run.seed);
  TagModel model;
  // The counter only grows, so a deleted name is not used again. If it were, the same name could
  // rightly come up twice, at its old and its new type, and the check in Enumerate would fail.
  uint32_t fresh = 0;
  auto add = [&] {
    std::u16string name = U16("n" + std::to_string(fresh++));
    model[name] = {name, 0, ValueFor(name, 0, random() % 300)};
    ASSERT_EQ(tags_.Set(name, 1, kUntyped, 0, model[name].value), kVaultOk);
  };
  // The range holds 1024 tags; some room is left for additions.
  for (uint64_t i = 0; i < std::min<uint64_t>(run.iterations, 1000); ++i) add();
  // Starts with the names present before the first step and loses those deleted on the way. Names
  // added during the enumeration stay out, since they may or may not be reported; rewritten ones
  // stay in.
  std::set<std::u16string> throughout;
  for (const auto& [name, tag] : model) throughout.insert(name);

  uint32_t round = 1;
  TagModel reported = Enumerate(kUntyped, [&](const StoredTag& tag) {
    // What was reported is the tag as it stood at that step.
    EXPECT_EQ(tag, model.at(tag.name));
    // Adds and deletes are equally likely, about one of each per step, so the model keeps roughly
    // its size while the cursor moves through it.
    for (int change = 0; change < 3; ++change) {
      uint32_t choice = random() % 3;
      auto victim = std::next(model.begin(), static_cast<long>(random() % model.size()));
      // A copy, because erasing the entry below would destroy the key that victim refers to.
      std::u16string name = victim->first;
      if (choice == 0 && model.size() < 1024) {
        add();
      } else if (choice == 1 && model.size() > 1) {
        ASSERT_EQ(tags_.Delete(name, 1, kUntyped), kVaultOk);
        model.erase(name);
        throughout.erase(name);
      } else {
        // Also reached when an add finds the range full or a delete would take the last tag. The
        // model therefore stays non-empty, which the modulo above relies on.
        victim->second.value = ValueFor(name, round++, random() % 300);
        ASSERT_EQ(tags_.Set(name, 1, kUntyped, 0, victim->second.value), kVaultOk);
      }
    }
  });
  for (const std::u16string& name : throughout)
    EXPECT_EQ(reported.count(name), 1u) << "missed " << objects_test::U8(name);
  std::printf("%zu tags reported, %zu present throughout, %zu at the end\n", reported.size(),
              throughout.size(), model.size());
}

TEST_F(TagEnumeration, ClosingEarlyGivesBackTheNodeReference) {
  ASSERT_EQ(tags_.Set(u"a", 0, kUntyped, 0, Bytes("1")), kVaultOk);
  ASSERT_EQ(tags_.Set(u"b", 0, kUntyped, 0, Bytes("2")), kVaultOk);
  uint32_t references = tags_.file()->references;
  TagInfo info{};
  TagCursor* cursor = nullptr;
  ASSERT_EQ(TagEnumOpen(tags_.file(), &info, &cursor, kUntypedFirst, kUntypedLast, 0), kVaultOk);
  // An open cursor holds one reference to the file node, even before its first step.
  EXPECT_EQ(tags_.file()->references, references + 1);
  ASSERT_EQ(Next(&info, &cursor), kVaultOk);
  EXPECT_EQ(std::u16string(info.name), u"a");
  // The size is reported even when the flags don't ask for the value itself.
  EXPECT_EQ(info.value_size, 1u);
  EXPECT_EQ(info.value, nullptr);  // values not fetched
  TagEnumClose(&info, cursor);
  EXPECT_EQ(info.name, nullptr);
  EXPECT_EQ(info.value_size, 0u);
  EXPECT_EQ(tags_.file()->references, references);
  EXPECT_EQ(tags_.file()->tag_cursors, nullptr);
}

// Under ASan a cursor the close did not free shows as a leak.
TEST_F(TagEnumeration, CursorsLeftOpenAreFreedWhenTheVaultCloses) {
  ASSERT_EQ(tags_.Set(u"a", 0, kUntyped, 0, ValueFor(u"a", 0, 600)), kVaultOk);
  TagInfo infos[3] = {};
  TagCursor* cursors[3] = {};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(TagEnumOpen(tags_.file(), &infos[i], &cursors[i], kUntypedFirst, kUntypedLast,
                          kTagEnumFetchValues),
              kVaultOk);
  // One cursor has advanced and two are untouched, so the close meets cursors in both states.
  ASSERT_EQ(Next(&infos[0], &cursors[0]), kVaultOk);
  int registered = 0;
  for (TagCursor* at = tags_.file()->tag_cursors; at != nullptr; at = at->next) ++registered;
  EXPECT_EQ(registered, 3);
  // The test's own reference goes first, leaving the cursors as what remains on the node. It also
  // nulls the pointer, so the TagVault destructor does not release the file again.
  tags_.ReleaseFile();
  EXPECT_EQ(tags_.vault().Close(), kVaultOk);
  // The name belongs to the caller's TagInfo.
  EXPECT_EQ(std::u16string(infos[0].name), u"a");
  // The cursor went with the vault, so null is passed and just the contents of info are released.
  TagEnumClose(&infos[0], nullptr);
}

TEST_F(TagEnumeration, TagsAreFoundAgainAfterReopening) {
  TagModel untyped{{u"big", {u"big", 0, ValueFor(u"big", 0, 3000)}},
                   {u"small", {u"small", 0, Bytes("s")}}};
  TagModel typed{{u"when", {u"when", 3, ValueFor(u"when", 0, 8)}}};
  SetAll(untyped, kUntyped);
  SetAll(typed, kTyped);
  ASSERT_EQ(tags_.Reopen(), kVaultOk);
  // Case mode 0 ignores case, so "BIG" finds "big". The buffer starts at size 0 and may grow: the
  // code still says too small, yet the whole value has been copied.
  GetResult big = tags_.Get(u"BIG", 0, kUntyped, 0, 0, 1, false);
  EXPECT_EQ(big.code, kVaultBufferTooSmall);  // grown from nothing
  EXPECT_EQ(big.buffer, untyped[u"big"].value);
  GetResult when = tags_.Get(u"when", 1, kTyped, 3, 8, 0, false);
  EXPECT_EQ(when.code, kVaultOk);
  EXPECT_EQ(when.buffer, typed[u"when"].value);
  EXPECT_EQ(Enumerate(kUntyped), untyped);
  EXPECT_EQ(Enumerate(kTyped), typed);
}

}  // namespace
}  // namespace tags_test
}  // namespace corvenna
