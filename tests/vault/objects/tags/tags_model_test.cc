// Tags against a model, one run per case mode: random sets, gets and
// deletes of names that often differ only in case, in two small ranges so
// that the lowest free type and a full range come up, with values that
// span record pages. The raw records must match the model type by type,
// also after reopening, and deleting every tag leaves no page behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <random>

#include "tests/support/model_seed.h"
#include "tests/vault/objects/tags/tag_vault.h"

namespace corvenna {
namespace tags_test {
namespace {

// Twelve and eight types. RandomName can produce 84 spellings, or 14 names once case is folded (2
// + 4 + 8), so either range can fill up in every case mode.
constexpr Range kSmallRanges[] = {{0xD100, 0xD10B}, {0xD400, 0xD407}};
using ModelRange = std::map<uint16_t, StoredTag>;

std::u16string Folded(std::u16string name) {
  for (char16_t& unit : name)
    if (unit < 128) unit = static_cast<char16_t>(std::tolower(unit));
  return name;
}

// Within one case mode a folded name has at most one stored spelling, so
// an exact match and then a folded one find the same tag in every mode.
std::optional<uint16_t> FindInModel(const ModelRange& model, const std::u16string& name,
                                    uint8_t case_mode) {
  // The map is ordered by type, so where several tags would match, the lowest type wins, in this
  // loop and in the folded one.
  for (const auto& [type, tag] : model)
    if (tag.name == name) return type;
  if (case_mode == 1) return std::nullopt;
  for (const auto& [type, tag] : model)
    if (Folded(tag.name) == Folded(name)) return type;
  return std::nullopt;
}

std::optional<uint16_t> LowestFree(const ModelRange& model, Range range) {
  // The counter is wider than the types, so the loop would also end for a range whose last type is
  // 0xFFFF.
  for (uint32_t type = range.first; type <= range.last; ++type)
    if (model.count(static_cast<uint16_t>(type)) == 0) return static_cast<uint16_t>(type);
  return std::nullopt;
}

// The parameter is the case mode, used both to create the vault and for the random calls. models_
// holds the expected records of the two ranges, keyed by record type.
class TagsModel : public testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override {
    tags_.Create();
    // Counted once "f" exists and before any tag does; the test must come back to this number
    // after deleting every tag.
    pages_without_tags_ = tags_.vault().UsedPages();
  }

  std::u16string RandomName() {
    static const char16_t kUnits[] = u"aAbB";
    std::u16string name(1 + random_() % 3, u'a');
    for (char16_t& unit : name) unit = kUnits[random_() % 4];
    return name;
  }

  std::vector<uint8_t> RandomValue() {
    // One value in eight may reach 1499 bytes and so outgrow a 512-byte page; the others stay
    // below 120. Length 0 occurs in both cases.
    size_t length = random_() % 8 == 0 ? random_() % 1500 : random_() % 120;
    std::vector<uint8_t> value(length);
    for (uint8_t& byte : value) byte = static_cast<uint8_t>(random_());
    return value;
  }

  void StepSet(size_t which) {
    Range range = kSmallRanges[which];
    std::u16string name = RandomName();
    std::vector<uint8_t> value = RandomValue();
    uint8_t data_type = static_cast<uint8_t>(random_() % 17);  // 16 is refused
    // The call runs before the model is consulted, and the model changes only on success, so a
    // refused set must leave the stored records as they were.
    int code = tags_.Set(name, case_mode_, range, data_type, value);
    ModelRange& model = models_[which];
    std::optional<uint16_t> type = FindInModel(model, name, case_mode_);
    // A match keeps its type and takes the new spelling: in mode 0, setting "AB" over "aB" at
    // 0xD400 leaves "AB" at 0xD400. Without a match the tag takes the lowest free type.
    if (!type) type = LowestFree(model, range);
    // A bad data type is reported even when the range is full as well. A full range gives
    // kVaultTagNotFound, the code also used for a missing tag.
    int expected = data_type > 15 ? kVaultInvalidParameter : type ? kVaultOk : kVaultTagNotFound;
    ASSERT_EQ(code, expected) << "set " << objects_test::U8(name);
    if (code == kVaultOk) model[*type] = {name, data_type, value};
    ++outcomes_["set " + std::to_string(code)];
  }

  // Half the time a stored name, each unit's case possibly flipped.
  std::u16string NameToDelete(size_t which) {
    const ModelRange& model = models_[which];
    // The emptiness check comes first, since the modulo below would otherwise divide by zero.
    if (model.empty() || random_() % 2 == 0) return RandomName();
    auto at = model.begin();
    std::advance(at, random_() % model.size());
    std::u16string name = at->second.name;
    for (char16_t& unit : name)
      if (random_() % 2 == 0) unit = static_cast<char16_t>(unit ^ 0x20);
    return name;
  }

  void StepDelete(size_t which) {
    std::u16string name = NameToDelete(which);
    int code = tags_.Delete(name, case_mode_, kSmallRanges[which]);
    std::optional<uint16_t> type = FindInModel(models_[which], name, case_mode_);
    ASSERT_EQ(code, type ? kVaultOk : kVaultTagNotFound) << "delete " << objects_test::U8(name);
    if (type) models_[which].erase(*type);
    ++outcomes_["delete " + std::to_string(code)];
  }

  void StepGet(size_t which) {
    std::u16string name = RandomName();
    std::optional<uint16_t> type = FindInModel(models_[which], name, case_mode_);
    const StoredTag* tag = type ? &models_[which][*type] : nullptr;
    uint32_t length = tag != nullptr ? static_cast<uint32_t>(tag->value.size()) : 10;
    // No buffer, an exact fit, one byte short, some room to spare, and a random size. The check on
    // length keeps the one-short size from wrapping below zero.
    const uint32_t sizes[] = {0, length, length > 0 ? length - 1 : 0, length + 7,
                              static_cast<uint32_t>(random_() % 200)};
    uint32_t size = sizes[random_() % 5];
    // Zero accepts any stored type, and about two thirds of the gets ask for it, so that most of
    // them get as far as the copy.
    uint8_t asked = static_cast<uint8_t>(random_() % 3 == 0 ? random_() % 16 : 0);
    uint8_t grow = static_cast<uint8_t>(random_() % 2);
    bool with_found = random_() % 2 == 0;
    GetResult got = tags_.Get(name, case_mode_, kSmallRanges[which], asked, size, grow, with_found);
    SCOPED_TRACE("get " + objects_test::U8(name));
    ++outcomes_["get " + std::to_string(got.code)];
    if (tag == nullptr) {
      ExpectMissing(got, asked, size, with_found);
      return;
    }
    EXPECT_EQ(got.value_size, length);
    EXPECT_EQ(got.data_type, tag->data_type);
    // A type mismatch takes precedence over a short buffer. The size and the stored type are still
    // reported, but not a byte is copied.
    if (asked != 0 && asked != tag->data_type) {
      EXPECT_EQ(got.code, kVaultInvalidTagType);
      EXPECT_EQ(got.buffer, std::vector<uint8_t>(size, 0xEE));
      return;
    }
    ExpectCopied(got, tag->value, size, grow);
  }

  static void ExpectMissing(const GetResult& got, uint8_t asked, uint32_t size, bool with_found) {
    // A caller that passes a found flag learns of a missing tag through it and gets kVaultOk;
    // without the flag, the code has to tell.
    EXPECT_EQ(got.code, with_found ? kVaultOk : kVaultTagNotFound);
    EXPECT_FALSE(got.found);
    EXPECT_EQ(got.value_size, 0u);
    EXPECT_EQ(got.data_type, asked);
    EXPECT_EQ(got.buffer, std::vector<uint8_t>(size, 0xEE));
  }

  static void ExpectCopied(const GetResult& got, const std::vector<uint8_t>& value, uint32_t size,
                           uint8_t grow) {
    uint32_t length = static_cast<uint32_t>(value.size());
    // Measured against the size passed in, so a buffer that was grown still reports too small. For
    // 100 bytes into 99, growing yields all 100 and not growing yields the first 99, both with
    // kVaultBufferTooSmall.
    EXPECT_EQ(got.code, length > size ? kVaultBufferTooSmall : kVaultOk);
    // Growing enlarges a buffer but does not shrink it; bytes past the value keep the 0xEE fill.
    std::vector<uint8_t> expected(std::max(size, grow != 0 ? length : 0), 0xEE);
    std::copy_n(value.begin(), std::min<size_t>(length, expected.size()), expected.begin());
    EXPECT_EQ(got.buffer, expected);
  }

  void ExpectStoredMatchesModel() {
    for (size_t which = 0; which < 2; ++which)
      ASSERT_EQ(tags_.Stored(kSmallRanges[which]), models_[which]) << "range " << which;
  }

  uint8_t case_mode_ = GetParam();
  TagVault tags_{512, GetParam()};
  std::mt19937_64 random_;
  ModelRange models_[2];
  uint32_t pages_without_tags_ = 0;
  std::map<std::string, int> outcomes_;  // printed: which results came up
};

TEST_P(TagsModel, RandomStepsMatchTheModel) {
  ModelRun run = ModelRunFromEnvironment(400);
  // Adding the mode gives the three runs different sequences from one seed.
  random_.seed(run.seed + case_mode_);
  for (uint64_t step = 0; step < run.iterations; ++step) {
    size_t which = random_() % 2;
    uint32_t choice = random_() % 10;
    // Half the steps set, a fifth delete and the rest get, so the ranges tend to fill.
    if (choice < 5)
      StepSet(which);
    else if (choice < 7)
      StepDelete(which);
    else
      StepGet(which);
    // A fatal failure inside a step returns from that step alone, so the loop has to ask for it
    // and stop, naming the step.
    if (HasFatalFailure()) FAIL() << "step " << step;
    if (step % 25 == 0) ExpectStoredMatchesModel();
  }
  ExpectStoredMatchesModel();
  for (const auto& [outcome, count] : outcomes_) std::printf("%s: %d\n", outcome.c_str(), count);

  ASSERT_EQ(tags_.Reopen(), kVaultOk);
  ExpectStoredMatchesModel();
  for (size_t which = 0; which < 2; ++which)
    for (const auto& [type, tag] : models_[which])
      ASSERT_EQ(tags_.Delete(tag.name, 1, kSmallRanges[which]), kVaultOk);
  // Wider than the two small ranges, so a record written outside them would show too.
  EXPECT_TRUE(tags_.Stored({0xD000, 0xD7FF}).empty());
  EXPECT_EQ(tags_.vault().UsedPages(), pages_without_tags_);
  tags_.ReleaseFile();
  EXPECT_EQ(tags_.vault().Walk(), walker::Problems{});
}

INSTANTIATE_TEST_SUITE_P(CaseModes, TagsModel, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<uint8_t>& info) {
                           return "Mode" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace tags_test
}  // namespace corvenna
