// Information changes by path and through a handle: the fields the mask
// names change and nothing else, the type bits stay, links are followed
// only when asked, and a handle's explicit time outlives its writes.
#include <string>
#include <vector>

#include "tests/vault/api/attributes/attributes_fixture.h"
#include "vault/api/vault_attributes.h"

namespace corvenna {
namespace attributes_test {
namespace {

// Sets chosen fields of an object's record through a mask and compares the records read before and
// after. The InfoChanges tests share a file, /d/f, and a link to it, /l, so that a change can be
// aimed at either one. Two of them go by path through Set; the third goes through an open handle
// and mixes the change with writes. This constant is the base for the times they set.
constexpr FileTicks kTime = 133000000000000000ull;

class InfoChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(CreateDirectory(vault_, u"/d"), kVaultOk);
    ASSERT_EQ(CreateFile(vault_, u"/d/f"), kVaultOk);
    ASSERT_EQ(VaultCreateLink(vault_.context(), u"/l", u"/d/f", 0, 0, 0), kVaultOk);
  }
  // follow is 0 unless given, so a path that ends in a link changes the link itself.
  int Set(const std::u16string& path, uint32_t mask, const ObjectInfoChange& change,
          uint8_t follow = 0) {
    return VaultSetFileInfo(vault_.context(), path.c_str(), follow, mask, change);
  }
  ObjectVault vault_{4096, 0};
};

TEST_F(InfoChanges, EachFieldOfTheMaskAndNoOther) {
  // Each time gets its own offset from kTime, and uid and gid differ, so a value stored in the
  // wrong field shows up in the checks.
  ObjectInfoChange change{0x40,      0100640,   11,        12,       kTime + 1,
                          kTime + 2, kTime + 3, kTime + 4, kTime + 5};
  struct Case {
    uint32_t mask;
    void (*expect)(const ObjectInfoRecord& before, const ObjectInfoRecord& after);
  };
  const Case cases[] = {
      {kInfoUid,
       [](const ObjectInfoRecord& b, const ObjectInfoRecord& a) {
         EXPECT_EQ(a.uid, 11u);
         EXPECT_EQ(a.gid, b.gid);
         EXPECT_EQ(a.permissions, b.permissions);
       }},
      {kInfoGid | kInfoCreation | kInfoFifth,
       [](const ObjectInfoRecord& b, const ObjectInfoRecord& a) {
         EXPECT_EQ(a.gid, 12u);
         EXPECT_EQ(a.creation, kTime + 1);
         EXPECT_EQ(a.fifth, kTime + 5);
         EXPECT_EQ(a.modification, b.modification);
       }},
      {kInfoModification | kInfoLastAccess | kInfoChange,
       [](const ObjectInfoRecord& b, const ObjectInfoRecord& a) {
         EXPECT_EQ(a.modification, kTime + 2);
         EXPECT_EQ(a.last_access, kTime + 3);
         EXPECT_EQ(a.change, kTime + 4);
         EXPECT_EQ(a.creation, b.creation);
       }},
      // The type bits asked for (a directory's) do not replace the file's.
      {kInfoPermissions,
       [](const ObjectInfoRecord& b, const ObjectInfoRecord& a) {
         EXPECT_EQ(a.permissions, 0x8000u | 0640u);
         EXPECT_EQ(a.attributes, b.attributes);
       }},
      // System attributes stay; read-only follows the missing write bits.
      {kInfoAttributes | kInfoPermissions,
       [](const ObjectInfoRecord& b, const ObjectInfoRecord& a) {
         EXPECT_EQ(a.attributes, kAttrFile | kAttrReadOnly);
         EXPECT_EQ(a.permissions, 0x8000u | 0440u);
       }},
  };
  for (const Case& c : cases) {
    // The cases run on the same file and their changes add up, so the record is read afresh before
    // each one.
    ObjectInfoRecord before = InfoOf(vault_, u"/d/f");
    ObjectInfoChange given = change;
    // Attributes and permissions given together must agree on read-only. 0440 has no write bit, so
    // this case expects the read-only attribute; the 0640 in change would leave the owner's write
    // bit set.
    if ((c.mask & kInfoAttributes) != 0) given.permissions = 0440;
    ASSERT_EQ(Set(u"/d/f", c.mask, given), kVaultOk) << c.mask;
    ObjectInfoRecord after = InfoOf(vault_, u"/d/f");
    c.expect(before, after);
    // The change is made to the existing object and does not replace it with a new one.
    EXPECT_EQ(after.object_id, before.object_id);
  }
  // Read-only against write bits is refused and changes nothing.
  ObjectInfoRecord before = InfoOf(vault_, u"/d/f");
  ObjectInfoChange clash{};
  clash.attributes = kAttrReadOnly;
  // 0644 lets the owner write, which contradicts the read-only attribute asked for with it.
  clash.permissions = 0644;
  EXPECT_EQ(Set(u"/d/f", kInfoAttributes | kInfoPermissions, clash), kVaultInvalidParameter);
  // The last case left 0440, so a 0644 applied despite the error would be seen here.
  EXPECT_EQ(InfoOf(vault_, u"/d/f").permissions, before.permissions);
  EXPECT_EQ(Set(u"/d/missing", kInfoUid, change), kVaultFileNotFound);
}

TEST_F(InfoChanges, ALastLinkIsFollowedOnlyWhenAsked) {
  ObjectInfoChange change{};
  change.uid = 21;
  ASSERT_EQ(Set(u"/l", kInfoUid, change), kVaultOk);
  EXPECT_EQ(InfoOf(vault_, u"/l").uid, 21u);
  EXPECT_EQ(InfoOf(vault_, u"/d/f").uid, 0u);
  // A second value tells the two calls apart: the link must keep 21 while the file goes from 0 to
  // 22.
  change.uid = 22;
  ASSERT_EQ(Set(u"/l", kInfoUid, change, 1), kVaultOk);
  EXPECT_EQ(InfoOf(vault_, u"/l").uid, 21u);
  EXPECT_EQ(InfoOf(vault_, u"/d/f").uid, 22u);
}

TEST_F(InfoChanges, ThroughAHandleTheSetTimeOutlivesLaterWrites) {
  OpenFile file(vault_, u"/d/f");
  ASSERT_EQ(file.result(), kVaultOk);
  std::vector<uint8_t> data = Pattern(10000, 3);
  uint32_t written = 0;
  // The data is written in two halves with the change of time between them, so the handle has
  // written both before and after it.
  ASSERT_EQ(StreamWriteAt(file.handle(), 0, data.data(), 5000, &written), kVaultOk);
  ObjectInfoChange change{};
  change.modification = kTime;
  change.uid = 31;
  ASSERT_EQ(VaultSetHandleInfo(file.handle(), kInfoModification | kInfoUid, change), kVaultOk);
  // This write comes after the explicit time and would otherwise be expected to move the
  // modification time on.
  ASSERT_EQ(StreamWriteAt(file.handle(), 5000, data.data() + 5000, 5000, &written), kVaultOk);
  // The handle is closed before the vault is reopened, and the result is checked because closing
  // must not replace the set time either.
  ASSERT_EQ(file.Close(), kVaultOk);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  ObjectInfoRecord info = InfoOf(vault_, u"/d/f");
  EXPECT_EQ(info.modification, kTime);
  EXPECT_EQ(info.uid, 31u);
  std::vector<uint8_t> read;
  ASSERT_EQ(ReadFile(vault_, u"/d/f", &read), kVaultOk);
  // Both halves must be there: keeping the time must not cost the write that followed it.
  EXPECT_TRUE(read == data);
  EXPECT_EQ(VaultSetHandleInfo(nullptr, kInfoUid, change), kVaultInvalidParameter);
}

}  // namespace
}  // namespace attributes_test
}  // namespace corvenna
