// Symbolic links through the namespace: targets stored inline and in a
// page chain, read and resolved into caller buffers, and the limits of
// following them.
#include <string>
#include <vector>

#include "tests/vault/api/attributes/attributes_fixture.h"
#include "vault/api/vault_attributes.h"
#include "vault/objects/object_records.h"

namespace corvenna {
namespace attributes_test {
namespace {

// Checks that a link keeps its target text, hands it back through caller buffers of different
// sizes and is followed up to a fixed number of steps. SetUp formats the vault and makes /a and
// /a/f, the file that followed links lead to. Targets go in through Link and come out as stored
// through ReadLink or as a full path through Resolve, while StoredForm looks at the records
// beneath. A password check on a file without a password is the probe for following: kVaultOk says
// the file was reached, kVaultLinkTargetNotFound that the links did not lead there.
class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(CreateDirectory(vault_, u"/a"), kVaultOk);
    ASSERT_EQ(CreateFile(vault_, u"/a/f"), kVaultOk);
  }
  // Passes 0 for the permissions, which the listing later shows as 0777. Owner 7 and group 8
  // differ, so a swap of the two would show.
  int Link(const std::u16string& path, const std::u16string& target) {
    return VaultCreateLink(vault_.context(), path.c_str(), target.c_str(), 0, 7, 8);
  }
  // Calls twice: without a buffer to learn the size, then with one of that size. A code other than
  // too small or success comes straight back, so a plain file gives its own refusal and *target
  // keeps its old value.
  int ReadLink(const std::u16string& path, std::u16string* target) {
    uint32_t size = 0;
    int result = VaultReadLink(vault_.context(), path.c_str(), nullptr, &size);
    if (result != kVaultBufferTooSmall && result != kVaultOk) return result;
    // The size is in bytes and counts the terminator: "b/c" asks for 8, so 4 units, and the assign
    // below can stop at the zero.
    std::vector<char16_t> buffer(size / 2);
    result = VaultReadLink(vault_.context(), path.c_str(), buffer.data(), &size);
    if (result == kVaultOk) target->assign(buffer.data());
    return result;
  }
  int Resolve(const std::u16string& path, std::u16string* full) {
    std::vector<char16_t> buffer(8192);
    uint32_t size = uint32_t(buffer.size() * 2);
    int result = VaultResolveLink(vault_.context(), path.c_str(), buffer.data(), &size);
    if (result == kVaultOk) full->assign(buffer.data());
    return result;
  }
  // Which form holds the target: 1 inline, 2 chain, 3 both.
  int StoredForm(const std::u16string& path) {
    HeldObject held(vault_, path);
    bool inline_found = false;
    bool chain_found = false;
    EXPECT_EQ(vault_.Run(
                  [&](Transaction* transaction) {
                    ObjectLockGuard guard(held.node());
                    int result = ObjectRecordExists(held.node(), transaction, kRecordInlineLink,
                                                    &inline_found);
                    // The second lookup waits for the first to succeed, so that an early error is
                    // not overwritten by a later success.
                    if (result == kVaultOk)
                      result = ObjectRecordExists(held.node(), transaction, kRecordLinkChain,
                                                  &chain_found);
                    return result;
                  },
                  false),
              kVaultOk);
    // 0 means that neither record exists; 3 would show a rewrite that left the old form beside the
    // new one.
    return (inline_found ? 1 : 0) | (chain_found ? 2 : 0);
  }
  ObjectVault vault_{4096, 1};
};

// A long target: many "./" that normalise away, so that it still leads
// to /a/f when followed.
std::u16string LongTarget(size_t steps) {
  // A step adds 2 units: 3000 steps give 2 + 6000 + 2 = 6004 units, or 12008 bytes.
  std::u16string target = u"/a";
  for (size_t i = 0; i < steps; ++i) target += u"/.";
  return target + u"/f";
}

TEST_F(Links, TargetsInlineAndInAChainReadBackAndLeadToTheirFile) {
  const std::u16string short_target = u"/a/f";
  const std::u16string long_target = LongTarget(3000);  // 12 KiB: past one page
  ASSERT_EQ(Link(u"/short", short_target), kVaultOk);
  ASSERT_EQ(Link(u"/long", long_target), kVaultOk);
  EXPECT_EQ(StoredForm(u"/short"), 1);
  EXPECT_EQ(StoredForm(u"/long"), 2);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  for (const auto& [path, target] : {std::pair{u"/short", short_target}, {u"/long", long_target}}) {
    std::u16string read;
    ASSERT_EQ(ReadLink(path, &read), kVaultOk) << U8(path);
    EXPECT_EQ(read, target) << U8(path);
    // Followed, both reach the file.
    uint8_t match = 0;
    EXPECT_EQ(VaultCheckFilePassword(vault_.context(), path, nullptr, 0, &match), kVaultOk);
    EXPECT_EQ(InfoOf(vault_, path).attributes & kAttrLink, uint32_t{kAttrLink});
    ObjectInfoRecord link = InfoOf(vault_, path);
    EXPECT_EQ(link.uid, 7u);
    EXPECT_EQ(link.gid, 8u);
    // 0xA000 is the symbolic link type of a POSIX mode word, and 0777 stands in for the 0 that
    // Link passed.
    EXPECT_EQ(link.permissions, 0xA000u | 0777u);
  }
  // A new target replaces the old form; no page of the chain is left.
  ASSERT_EQ(Link(u"/long", u"f2"), kVaultOk);
  // 1 and not 3: the chain record went away when the inline one was written.
  EXPECT_EQ(StoredForm(u"/long"), 1);
  std::u16string read;
  ASSERT_EQ(ReadLink(u"/long", &read), kVaultOk);
  EXPECT_EQ(read, u"f2");
  EXPECT_TRUE(vault_.Walk().empty());
}

TEST_F(Links, CreationRefusals) {
  EXPECT_EQ(Link(u"/a/f", u"x"), kVaultNameExists);  // a file
  EXPECT_EQ(Link(u"/a", u"x"), kVaultNameExists);    // a directory
  // A stream is refused on both sides but with different codes: in the target it is a bad
  // parameter, in the link's own path a bad name.
  EXPECT_EQ(Link(u"/l", u"/a/f:stream"), kVaultInvalidParameter);
  EXPECT_EQ(Link(u"/a/f:s", u"x"), kVaultInvalidFileName);
  EXPECT_EQ(Link(u"/missing/l", u"x"), kVaultPathNotFound);
  EXPECT_EQ(VaultCreateLink(vault_.context(), u"/l", nullptr, 0, 0, 0), kVaultInvalidParameter);
  // Starts at neither 0 nor 0xFF, so the 0 below was written by the call and shows that the
  // refused creations left no /l behind.
  uint8_t exists = 0xAA;
  ASSERT_EQ(VaultFileExists(vault_.context(), u"/l", 0, 0, nullptr, &exists), kVaultOk);
  EXPECT_EQ(exists, 0);
}

TEST_F(Links, BuffersOfEveryEdgeSize) {
  const std::u16string target = u"b/c";  // 3 units
  ASSERT_EQ(Link(u"/a/l", target), kVaultOk);
  struct Case {
    uint32_t size;  // bytes offered
    int read_link;  // results
    int resolve_link;
  };
  // The resolved text is "/a/b/c": 6 units.
  const Case cases[] = {
      {0, kVaultBufferTooSmall, kVaultBufferTooSmall},
      {5, kVaultBufferTooSmall, kVaultBufferTooSmall},
      {6, kVaultOk, kVaultBufferTooSmall},  // exactly the target, no terminator
      {8, kVaultOk, kVaultBufferTooSmall},
      {12, kVaultOk, kVaultBufferTooSmall},  // exactly the resolved text
      {13, kVaultOk, kVaultBufferTooSmall},
      {14, kVaultOk, kVaultOk},
  };
  for (const Case& c : cases) {
    // Larger than any size offered, so a write past the offered end lands on a '#' and not in
    // foreign memory.
    std::vector<char16_t> buffer(16, u'#');
    uint32_t size = c.size;
    EXPECT_EQ(VaultReadLink(vault_.context(), u"/a/l", buffer.data(), &size), c.read_link)
        << c.size;
    // The size needed is reported on success and failure alike: 3 units and a terminator are 8
    // bytes.
    EXPECT_EQ(size, 8u);
    // Whole units that fit are copied even when the call fails: 5 bytes hold 2 units, so "b/"
    // arrives and the third unit stays '#'.
    size_t copied = std::min<size_t>(c.size / 2, target.size());
    EXPECT_EQ(std::u16string(buffer.data(), copied), target.substr(0, copied)) << c.size;
    EXPECT_EQ(buffer[copied], c.size / 2 > target.size() ? u'\0' : u'#') << c.size;

    // The call before replaced size with 8, so the offer must be set again.
    size = c.size;
    std::fill(buffer.begin(), buffer.end(), u'#');
    EXPECT_EQ(VaultResolveLink(vault_.context(), u"/a/l", buffer.data(), &size), c.resolve_link)
        << c.size;
    // 6 units and the terminator. Unlike the plain read, resolving insists on room for the
    // terminator, so 12 and 13 bytes fail.
    EXPECT_EQ(size, 14u);
    if (c.resolve_link == kVaultOk) {
      EXPECT_EQ(std::u16string(buffer.data()), u"/a/b/c");
    }
  }
}

TEST_F(Links, ResolvedPaths) {
  // Resolving works on the text: neither /a/b nor /a/c exists, and the answer is still /a/c. The
  // target /x/y is missing too.
  ASSERT_EQ(Link(u"/a/relative", u"b/../c"), kVaultOk);
  ASSERT_EQ(Link(u"/a/absolute", u"/x/y"), kVaultOk);
  // From /a the first ".." reaches the root and the second would climb above it, which ends in an
  // error.
  ASSERT_EQ(Link(u"/a/above", u"../../x"), kVaultOk);
  ASSERT_EQ(Link(u"/up", u"a"), kVaultOk);
  struct Case {
    const char16_t* path;
    int result;
    const char16_t* full;
  };
  const Case cases[] = {
      {u"/a/relative", kVaultOk, u"/a/c"},
      {u"/a/absolute", kVaultOk, u"/x/y"},
      {u"/a/above", kVaultLinkTargetNotFound, u""},
      {u"/a/f", kVaultOk, u"/a/f"},   // not a link: the path itself
      {u"a//f", kVaultOk, u"/a/f"},   // normalised
      {u"/up/f", kVaultOk, u"/a/f"},  // a link on the way is followed
      {u"/up", kVaultOk, u"/a"},      // the last one is read, not followed
      {u"/a/f:s", kVaultFileNotFound, u""},
  };
  for (const Case& c : cases) {
    std::u16string full;
    EXPECT_EQ(Resolve(c.path, &full), c.result) << U8(c.path);
    if (c.result == kVaultOk) {
      EXPECT_EQ(full, c.full) << U8(c.path);
    }
  }
  std::u16string read;
  EXPECT_EQ(ReadLink(u"/a/f", &read), kVaultNotASymbolicLink);
  EXPECT_EQ(ReadLink(u"/a", &read), kVaultNotASymbolicLink);
  EXPECT_EQ(ReadLink(u"/nothing", &read), kVaultFileNotFound);
}

TEST_F(Links, ThirtyThreeLinksAreFollowedAndTheNextIsRefused) {
  // l0 -> l1 -> ... -> l33 -> /a/f; a path through l(34 - n) follows n.
  ASSERT_EQ(Link(u"/l33", u"/a/f"), kVaultOk);
  for (int i = 32; i >= 0; --i)
    ASSERT_EQ(Link(u"/l" + U16(std::to_string(i)), u"l" + U16(std::to_string(i + 1))), kVaultOk);
  uint8_t match = 0;
  // From l1 to l33 there are 33 links, the most that are followed; starting at l0 makes it 34.
  EXPECT_EQ(VaultCheckFilePassword(vault_.context(), u"/l1", nullptr, 0, &match), kVaultOk);
  EXPECT_EQ(VaultCheckFilePassword(vault_.context(), u"/l0", nullptr, 0, &match),
            kVaultLinkTargetNotFound);
  // In the middle of a path the same count holds.
  ASSERT_EQ(Link(u"/d33", u"/a"), kVaultOk);
  for (int i = 32; i >= 0; --i)
    ASSERT_EQ(Link(u"/d" + U16(std::to_string(i)), u"d" + U16(std::to_string(i + 1))), kVaultOk);
  ObjectInfoChange change{};
  change.uid = 9;
  // The follow argument is 0, yet d1 to d33 are followed: it concerns the last name, and here that
  // is the file f.
  EXPECT_EQ(VaultSetFileInfo(vault_.context(), u"/d1/f", 0, kInfoUid, change), kVaultOk);
  EXPECT_EQ(InfoOf(vault_, u"/a/f").uid, 9u);
  EXPECT_EQ(VaultSetFileInfo(vault_.context(), u"/d0/f", 0, kInfoUid, change),
            kVaultLinkTargetNotFound);
  // A loop ends the same way.
  ASSERT_EQ(Link(u"/loop", u"/loop"), kVaultOk);
  EXPECT_EQ(VaultCheckFilePassword(vault_.context(), u"/loop", nullptr, 0, &match),
            kVaultLinkTargetNotFound);
}

}  // namespace
}  // namespace attributes_test
}  // namespace corvenna
