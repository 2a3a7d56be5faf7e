// Access checks: the vault's answer against the kernel's for the same mode
// and owner, and the checks along a path.
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/vault/api/attributes/attributes_fixture.h"
#include "tests/vault/api/attributes/kernel_access.h"
#include "vault/api/vault_attributes.h"

namespace corvenna {
namespace attributes_test {
namespace {

using kernel_access::Caller;
using kernel_access::HostFiles;
using kernel_access::kCallers;
using kernel_access::KernelAnswers;
using kernel_access::kGroup;
using kernel_access::kModes;
using kernel_access::kOwner;
using kernel_access::kWants;

int SetOwnerAndMode(ObjectVault& vault, const std::u16string& path, uint32_t uid, uint32_t gid,
                    uint32_t mode) {
  ObjectInfoChange change{};
  change.uid = uid;
  change.gid = gid;
  change.permissions = mode;
  return VaultSetFileInfo(vault.context(), path.c_str(), 0, kInfoUid | kInfoGid | kInfoPermissions,
                          change);
}

int Check(ObjectVault& vault, const std::u16string& path, int bits, const Caller& caller,
          uint8_t* granted, uint8_t parent = 0) {
  return VaultCheckAccess(vault.context(), path.c_str(), bits & R_OK, bits & W_OK, bits & X_OK,
                          parent, caller.uid, caller.gid, granted);
}

// Root passes every kernel check; the vault has no such override, so the
// comparison runs as the unprivileged callers only.
TEST(AccessAgainstKernel, EveryModeCallerAndWantAnswersAsFaccessat) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files and drop to other ids";
  HostFiles host;
  std::vector<std::string> files;
  ObjectVault vault(4096, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  for (uint32_t mode : kModes) {
    files.push_back(host.Make(mode));
    ASSERT_FALSE(files.back().empty()) << "host file for mode " << std::oct << mode;
    std::u16string path = u"/" + U16(std::to_string(mode));
    ASSERT_EQ(CreateFile(vault, path), kVaultOk);
    ASSERT_EQ(SetOwnerAndMode(vault, path, kOwner, kGroup, mode), kVaultOk);
  }
  for (const Caller& caller : kCallers) {
    std::vector<uint8_t> kernel = KernelAnswers(files, caller);
    ASSERT_EQ(kernel.size(), kModes.size() * kWants.size()) << caller.role;
    for (size_t m = 0; m < kModes.size(); ++m) {
      for (size_t w = 0; w < kWants.size(); ++w) {
        uint8_t granted = 0x55;
        std::u16string path = u"/" + U16(std::to_string(kModes[m]));
        ASSERT_EQ(Check(vault, path, kWants[w].bits, caller, &granted), kVaultOk);
        EXPECT_EQ(granted != 0, kernel[m * kWants.size() + w] != 0)
            << "mode " << std::oct << kModes[m] << " caller " << caller.role << " wants "
            << kWants[w].name;
        EXPECT_TRUE(granted == 0 || granted == 0xFF);
      }
    }
  }
}

class AccessChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(CreateDirectory(vault_, u"/d"), kVaultOk);
    ASSERT_EQ(CreateDirectory(vault_, u"/d/e"), kVaultOk);
    ASSERT_EQ(CreateFile(vault_, u"/d/e/f"), kVaultOk);
    ASSERT_EQ(SetOwnerAndMode(vault_, u"/d", kOwner, kGroup, 0711), kVaultOk);
    ASSERT_EQ(SetOwnerAndMode(vault_, u"/d/e", kOwner, kGroup, 0700), kVaultOk);
    ASSERT_EQ(SetOwnerAndMode(vault_, u"/d/e/f", kOwner, kGroup, 0666), kVaultOk);
  }
  int Along(const std::u16string& path, int bits, const Caller& caller, uint8_t* granted,
            uint8_t stop_before_last = 0) {
    return VaultCheckAccessAlongPath(vault_.context(), path.c_str(), bits & R_OK, bits & W_OK,
                                     bits & X_OK, stop_before_last, caller.uid, caller.gid,
                                     granted);
  }
  ObjectVault vault_{4096, 1};
};

TEST_F(AccessChecks, NoFlagOrNoPathIsInvalid) {
  uint8_t granted = 0x55;
  EXPECT_EQ(Check(vault_, u"/d", 0, kCallers[0], &granted), kVaultInvalidParameter);
  EXPECT_EQ(VaultCheckAccess(vault_.context(), nullptr, 1, 0, 0, 0, 0, 0, &granted),
            kVaultInvalidParameter);
  EXPECT_EQ(Along(u"/d", 0, kCallers[0], &granted), kVaultInvalidParameter);
  EXPECT_EQ(VaultCheckAccessAlongPath(vault_.context(), nullptr, 1, 0, 0, 0, 0, 0, &granted),
            kVaultInvalidParameter);
  EXPECT_EQ(granted, 0x55);
}

TEST_F(AccessChecks, NullOutFlagIsInvalid) {
  // The root takes the early answer of the check along a path.
  for (const char16_t* path : {u"/d/e/f", u"/"}) {
    EXPECT_EQ(Check(vault_, path, R_OK, kCallers[0], nullptr), kVaultInvalidParameter);
    EXPECT_EQ(Along(path, R_OK, kCallers[0], nullptr), kVaultInvalidParameter);
  }
}

TEST_F(AccessChecks, ParentFlagChecksTheDirectoryHoldingTheName) {
  const Caller& other = kCallers[2];
  uint8_t granted = 0;
  ASSERT_EQ(Check(vault_, u"/d/e/f", W_OK, other, &granted), kVaultOk);
  EXPECT_EQ(granted, 0xFF);  // the file is 0666
  ASSERT_EQ(Check(vault_, u"/d/e/f", W_OK, other, &granted, 1), kVaultOk);
  EXPECT_EQ(granted, 0);  // its directory is 0700
  // The name need not exist: it is the directory that is checked.
  ASSERT_EQ(Check(vault_, u"/d/e/new", R_OK, kCallers[0], &granted, 1), kVaultOk);
  EXPECT_EQ(granted, 0xFF);
  EXPECT_EQ(Check(vault_, u"/d/e/missing", R_OK, other, &granted), kVaultFileNotFound);
  EXPECT_EQ(Check(vault_, u"", R_OK, other, &granted, 1), kVaultNameExists);
}

TEST_F(AccessChecks, AlongPathStopsAtTheFirstRefusingDirectory) {
  struct Case {
    const char16_t* path;
    int bits;
    size_t caller;
    uint8_t stop_before_last;
    uint8_t granted;
  };
  const Case cases[] = {
      {u"/d/e/f", X_OK, 0, 0, 0},     // the owner may search; f itself has no x
      {u"/d/e/f", X_OK, 0, 1, 0xFF},  // the directories only
      {u"/d/e/f", X_OK, 2, 1, 0},     // /d/e refuses others
      {u"/d/e", X_OK, 2, 1, 0xFF},    // /d lets others search
      {u"/d/e", X_OK, 2, 0, 0},      {u"d//e/./f", R_OK | W_OK, 0, 0, 0xFF},  // normalised
      {u"d//e/./f", R_OK, 2, 0, 0},  // /d lets others search only
      {u"/", R_OK, 2, 0, 0xFF},      // the empty path: nothing to check
  };
  for (const Case& c : cases) {
    uint8_t granted = 0x55;
    ASSERT_EQ(Along(c.path, c.bits, kCallers[c.caller], &granted, c.stop_before_last), kVaultOk)
        << U8(c.path);
    EXPECT_EQ(granted, c.granted) << U8(c.path) << " caller " << kCallers[c.caller].role;
  }
  uint8_t granted = 0;
  EXPECT_EQ(Along(u"/d/missing/f", X_OK, kCallers[0], &granted), kVaultFileNotFound);
}

// A link on the way is searched as the directory it leads to: checking
// the link's own permission word would let anyone through /d/e.
TEST_F(AccessChecks, AlongPathChecksTheDirectoryALinkLeadsTo) {
  ASSERT_EQ(VaultCreateLink(vault_.context(), u"/shortcut", u"/d/e", 0777, 0, 0), kVaultOk);
  uint8_t granted = 0x55;
  ASSERT_EQ(Along(u"/shortcut/f", X_OK, kCallers[2], &granted, 1), kVaultOk);
  EXPECT_EQ(granted, 0);
  ASSERT_EQ(Along(u"/shortcut/f", X_OK, kCallers[0], &granted, 1), kVaultOk);
  EXPECT_EQ(granted, 0xFF);
  // The last component is the link itself, as the plain check sees it.
  ASSERT_EQ(Along(u"/shortcut", R_OK, kCallers[2], &granted), kVaultOk);
  EXPECT_EQ(granted, 0xFF);
}

}  // namespace
}  // namespace attributes_test
}  // namespace corvenna
