// Path resolution over a small tree: which object each path names, the
// codes for what it cannot name, streams, and symbolic links.
#include <gtest/gtest.h>

#include <string>

#include "tests/vault/api/namespace/namespace_fixture.h"

namespace corvenna {
namespace namespace_test {
namespace {

// Each test starts with "/a" holding the directory "b" and the file "f", which has a stream "s".
// That gives paths through a directory, a file and a stream.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(CreateDirectory(vault_, u"/a"), kVaultOk);
    ASSERT_EQ(CreateDirectory(vault_, u"/a/b"), kVaultOk);
    ASSERT_EQ(CreateFile(vault_, u"/a/f"), kVaultOk);
    ASSERT_EQ(CreateFile(vault_, u"/a/f:s", kAttrFile), kVaultOk);
  }

  ObjectVault vault_{512, 1};
};

TEST_F(ResolveTest, PathsNameTheirObjectsOrFailWithTheirCode) {
  const ResolveRequest plain{};
  // Asks for the object that holds the last name: the directory for "/a/f", the file for "/a/f:s".
  // The last name itself may be missing, as in "/a/x".
  const ResolveRequest parent{.parent = true, .allow_stream = true};
  const ResolveRequest streams{.allow_stream = true};
  struct Case {
    std::u16string path;
    ResolveRequest request;
    int result;
    std::u16string names;  // the path of the object expected
  };
  // A missing last name gives kVaultFileNotFound, and a missing or non-directory step before it
  // gives kVaultPathNotFound. "/a/x:s" counts as a missing file. Going above the root, as
  // "/a/../.." does, is a path error too.
  const Case cases[] = {
      {u"", plain, kVaultOk, u""},
      {u"/", plain, kVaultOk, u""},
      {u"", parent, kVaultNameExists, u""},
      {u"/a/f", plain, kVaultOk, u"/a/f"},
      {u"a\\f", plain, kVaultOk, u"/a/f"},
      {u"/a/./b/../f", plain, kVaultOk, u"/a/f"},
      {u"/a/f", parent, kVaultOk, u"/a"},
      {u"/a/f:s", streams, kVaultOk, u"/a/f:s"},
      {u"/a/f:s", parent, kVaultOk, u"/a/f"},
      {u"/a/f:s", plain, kVaultInvalidFileName, u""},
      {u"/a:s", streams, kVaultInvalidFileName, u""},
      {u"/a/f:s:t", streams, kVaultInvalidFileName, u""},
      {u"/x/f", plain, kVaultPathNotFound, u""},
      {u"/a/x", plain, kVaultFileNotFound, u""},
      {u"/a/x", parent, kVaultOk, u"/a"},
      {u"/x/y", parent, kVaultPathNotFound, u""},
      {u"/a/x:s", streams, kVaultFileNotFound, u""},
      {u"/a/f/s", plain, kVaultPathNotFound, u""},
      {u"/a/f/g", parent, kVaultPathNotFound, u""},
      {u"/a/../..", plain, kVaultPathNotFound, u""},
      {u"/:unlink", streams, kVaultInvalidFileName, u""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(U8(test.path));
    uint32_t id = 0;
    EXPECT_EQ(Resolve(vault_, test.path, test.request, &id), test.result);
    if (test.result == kVaultOk) {
      // Compares ids, because different spellings may name one object: "/a/./b/../f" must give the
      // id of "/a/f". Rows that fail have nothing to compare.
      EXPECT_EQ(id, IdOf(vault_, test.names));
    }
  }
}

TEST_F(ResolveTest, ReturnsTheLastNameTheDirectoryPathAndTheStreamByte) {
  std::u16string name;
  std::u16string directory;
  uint8_t stream = 0;
  ResolveRequest request{.want_directory = true, .want_name = true, .allow_stream = true};
  // The doubled '/' is skipped and the directory comes back in full form, with a leading and a
  // closing '/'.
  ASSERT_EQ(Resolve(vault_, u"a//b", request, nullptr, &name, &stream, &directory), kVaultOk);
  EXPECT_EQ(name, u"b");
  EXPECT_EQ(directory, u"/a/");
  EXPECT_EQ(stream, 0);
  ASSERT_EQ(Resolve(vault_, u"/a/f:s", request, nullptr, &name, &stream, &directory), kVaultOk);
  EXPECT_EQ(name, u"s");
  // For a stream the holder is the file, so the returned prefix ends in ':' and adding the name
  // gives the full path.
  EXPECT_EQ(directory, u"/a/f:");
  EXPECT_EQ(stream, 0xFF);
  request.parent = true;
  // With parent set, a last name that does not exist yet is still handed back, which is what a
  // create needs.
  ASSERT_EQ(Resolve(vault_, u"/a/new", request, nullptr, &name, &stream, &directory), kVaultOk);
  EXPECT_EQ(name, u"new");
}

TEST_F(ResolveTest, FollowsLinksInTheMiddleAndAtTheEndOnlyWhenAsked) {
  ASSERT_EQ(CreateLink(vault_, u"/to_a", u"/a"), kVaultOk);
  // A relative target starts from the directory that holds the link: "../f" in "/a/b" is "/a/f".
  ASSERT_EQ(CreateLink(vault_, u"/a/b/up", u"../f"), kVaultOk);
  ASSERT_EQ(CreateLink(vault_, u"/dangling", u"/nowhere"), kVaultOk);
  const ResolveRequest follow{.flags = kResolveFollowLink, .allow_stream = true};
  const ResolveRequest streams{.allow_stream = true};
  uint32_t id = 0;
  ASSERT_EQ(Resolve(vault_, u"/to_a/f", streams, &id), kVaultOk);
  EXPECT_EQ(id, IdOf(vault_, u"/a/f"));
  // Two links are followed without the flag: "to_a" because more path comes after it, "up" because
  // a stream is sought on its target.
  ASSERT_EQ(Resolve(vault_, u"/to_a/b/up:s", streams, &id), kVaultOk);
  EXPECT_EQ(id, IdOf(vault_, u"/a/f:s"));
  ASSERT_EQ(Resolve(vault_, u"/a/b/up", follow, &id), kVaultOk);
  EXPECT_EQ(id, IdOf(vault_, u"/a/f"));
  // With no flag a link at the end is not followed, so the id is that of the link.
  ASSERT_EQ(Resolve(vault_, u"/a/b/up", streams, &id), kVaultOk);
  EXPECT_NE(id, IdOf(vault_, u"/a/f"));  // the link itself
  // A missing target is reported by its place in the path: a missing file at the end, a missing
  // path in the middle.
  EXPECT_EQ(Resolve(vault_, u"/dangling", follow), kVaultFileNotFound);
  EXPECT_EQ(Resolve(vault_, u"/dangling/x", streams), kVaultPathNotFound);
}

TEST_F(ResolveTest, ThirtyThreeLinksResolveAndTheThirtyFourthFails) {
  // l1 -> l2 -> ... -> l34 -> /a/f: from l2 there are 33 links to follow.
  const int kLinks = 34;
  for (int i = 1; i <= kLinks; ++i) {
    std::u16string target = i == kLinks ? u"/a/f" : U16("/l" + std::to_string(i + 1));
    // The links are made from l1 upwards, so most point at a name that does not exist yet;
    // creating a link does not look up its target.
    ASSERT_EQ(CreateLink(vault_, U16("/l" + std::to_string(i)), target), kVaultOk);
  }
  const ResolveRequest follow{.flags = kResolveFollowLink};
  uint32_t id = 0;
  ASSERT_EQ(Resolve(vault_, u"/l2", follow, &id), kVaultOk);
  EXPECT_EQ(id, IdOf(vault_, u"/a/f"));
  // Starting at l1 adds the one link that goes past the limit, 34 instead of 33.
  EXPECT_EQ(Resolve(vault_, u"/l1", follow), kVaultLinkTargetNotFound);
  ASSERT_EQ(CreateLink(vault_, u"/loop", u"/loop"), kVaultOk);
  // A link to itself is stopped by the same limit and gives the same code. It is followed without
  // the flag, as "x" comes after it.
  EXPECT_EQ(Resolve(vault_, u"/loop/x", ResolveRequest{}), kVaultLinkTargetNotFound);
}

TEST(ResolveKeys, AnyPathButTheRootNeedsTheKeys) {
  ObjectVault vault(512, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  // Marks the keys as not ready after formatting, so the vault is valid and the lookups alone are
  // affected.
  vault.context()->keys.ready = 0;
  EXPECT_EQ(Resolve(vault, u"/", ResolveRequest{}), kVaultOk);
  // "/a" was never created, yet the answer is about the keys: they are checked before the name is
  // looked up.
  EXPECT_EQ(Resolve(vault, u"/a", ResolveRequest{}), kVaultInvalidPassword);
  // Set back before the vault's destructor runs at the end of the test.
  vault.context()->keys.ready = kKeysReady;
}

}  // namespace
}  // namespace namespace_test
}  // namespace corvenna
