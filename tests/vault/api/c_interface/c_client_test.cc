// The interface header compiled as C: a C client runs a vault's life and
// its tags, links and settings, and FindData and TagInfo have one layout in
// both languages.
#include <gtest/gtest.h>

#include <cstddef>

#include "tests/vault/api/c_interface/c_client.h"
#include "tests/vault/api/c_interface/c_interface_fixture.h"

namespace corvenna {
namespace c_interface_test {
namespace {

TEST(CClientTest, RunsCreateOpenFindAndCloseFromC) {
  ScratchDir scratch;
  std::u16string path = Utf16(scratch.File("from_c.vault"));
  EXPECT_EQ(CClientRoundTrip(path.c_str()), 0);
}

TEST(CClientTest, RunsTagsLinksAndSettingsFromC) {
  ScratchDir scratch;
  std::u16string path = Utf16(scratch.File("tags_from_c.vault"));
  EXPECT_EQ(CClientTagsAndLinks(path.c_str()), 0);
}

TEST(CClientTest, TagInfoLayoutAgreesBetweenCAndCxx) {
  size_t offsets[4] = {};
  EXPECT_EQ(CClientTagInfoLayout(offsets), sizeof(TagInfo));
  const size_t expected[4] = {offsetof(TagInfo, name), offsetof(TagInfo, value_size),
                              offsetof(TagInfo, typed_value), offsetof(TagInfo, data_type)};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(offsets[i], expected[i]) << "field " << i;
}

TEST(CClientTest, FindDataLayoutAgreesBetweenCAndCxx) {
  size_t offsets[7] = {};
  EXPECT_EQ(CClientFindDataLayout(offsets), sizeof(FindData));
  const size_t expected[7] = {offsetof(FindData, cursor),
                              offsetof(FindData, full_path),
                              offsetof(FindData, name_length),
                              offsetof(FindData, creation),
                              offsetof(FindData, link_target_locale),
                              offsetof(FindData, storage_used),
                              offsetof(FindData, blocks_per_cluster)};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(offsets[i], expected[i]) << "field " << i;
}

}  // namespace
}  // namespace c_interface_test
}  // namespace corvenna
