// VaultObject's configuration keys, asked and set while closed and while
// a vault is open.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch_dir.h"
#include "vault/api/vault_object.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Asks for one key: a statement without "=" makes Config answer through the pointer. A null answer
// becomes "(null)", since building a std::string from a null pointer is undefined, and the
// caller's comparison then fails with a readable text. The result check is an EXPECT, so the test
// carries on to its further keys.
std::string Ask(VaultObject& vault, const char* key) {
  const char* answer = nullptr;
  int result = vault.Config(key, answer);
  EXPECT_EQ(result, 0) << key;
  return answer ? answer : "(null)";
}

// Hands back Config's result unchecked, because the tests use it for refusals as well as for
// accepted statements.
int Set(VaultObject& vault, const char* statement) {
  const char* answer = nullptr;
  return vault.Config(statement, answer);
}

TEST(VaultConfig, NewObjectAnswersItsDefaults) {
  VaultObject vault;
  EXPECT_EQ(Ask(vault, "AutoCompactDelay"), "0");
  EXPECT_EQ(Ask(vault, "DefaultFileCompressionLevel"), "0");
  EXPECT_EQ(Ask(vault, "MaxNonPagedNameLength"), "0");
  EXPECT_EQ(Ask(vault, "PartSize"), "0");
  EXPECT_EQ(Ask(vault, "PageCacheSize"), "0");
  EXPECT_EQ(Ask(vault, "AllowMoveStreamsBetweenFiles"), "True");
  // The common keys answer through the component core.
  EXPECT_EQ(Ask(vault, "LogLevel"), "1");
}

TEST(VaultConfig, ClosedObjectStoresEveryKey) {
  struct Case {
    const char* statement;
    const char* key;
    const char* answer;
  };
  // The cases run in order on one object. The last three share a key and each turns over the value
  // left before it: True by default, then False, True, False, so a statement without effect would
  // show. 0x100000 is 16^5 = 1048576, answered in decimal.
  const Case cases[] = {
      {"AutoCompactDelay=500", "AutoCompactDelay", "500"},
      {"DefaultFileCompressionLevel=7", "DefaultFileCompressionLevel", "7"},
      {"MaxNonPagedNameLength=16", "MaxNonPagedNameLength", "16"},
      {"PartSize=0x100000", "PartSize", "1048576"},
      {"PageCacheSize=2097152", "PageCacheSize", "2097152"},
      {"AllowMoveStreamsBetweenFiles=no", "AllowMoveStreamsBetweenFiles", "False"},
      {"allowmovestreamsbetweenfiles=TRUE", "AllowMoveStreamsBetweenFiles", "True"},
      {"AllowMoveStreamsBetweenFiles=0", "AllowMoveStreamsBetweenFiles", "False"},
  };
  VaultObject vault;
  for (const Case& c : cases) {
    EXPECT_EQ(Set(vault, c.statement), 0) << c.statement;
    EXPECT_EQ(Ask(vault, c.key), c.answer) << c.statement;
  }
  // The getters see the values set through the keys, and the later cases have not disturbed them.
  EXPECT_EQ(vault.GetPartSize(), 1 << 20);
  EXPECT_EQ(vault.GetAutoCompactDelay(), 500);
}

TEST(VaultConfig, OpenVaultRefusesCreateOnlyKeysAndAppliesTheOthers) {
  ScratchDir dir;
  VaultObject vault;
  ASSERT_EQ(vault.SetFileName(dir.File("v").c_str()), 0);
  ASSERT_EQ(vault.Open(0, 1), 0);

  EXPECT_EQ(Set(vault, "MaxNonPagedNameLength=16"), kVaultIsOpen);
  EXPECT_EQ(vault.GetLastErrorCode(), kVaultIsOpen);
  EXPECT_STREQ(vault.GetLastError(), "This operation cannot be performed while a vault is open");
  EXPECT_EQ(Set(vault, "PartSize=1048576"), kVaultIsOpen);
  // Rules out the refused 16 without fixing what the open vault answers instead.
  EXPECT_NE(Ask(vault, "MaxNonPagedNameLength"), "16");
  EXPECT_EQ(Ask(vault, "PartSize"), "0");

  EXPECT_EQ(Set(vault, "AutoCompactDelay=250"), 0);
  EXPECT_EQ(Ask(vault, "AutoCompactDelay"), "250");
  EXPECT_EQ(Set(vault, "PageCacheSize=1048576"), 0);
  uint32_t bytes = 0;
  // Reads the size back from the engine, to show that the key reached the open vault and was not
  // merely stored in the object.
  ASSERT_EQ(VaultApiGetCacheSize(vault.GetContext(), &bytes), 0);
  EXPECT_EQ(bytes, 1u << 20);
  // Fewer than eight pages: the engine's refusal is the answer.
  EXPECT_EQ(Set(vault, "PageCacheSize=4096"), kVaultInvalidParameter);
  // The refused 4096 must not displace the size accepted before it.
  EXPECT_EQ(Ask(vault, "PageCacheSize"), "1048576");
}

TEST(VaultConfig, UnknownKeyIsRefusedWithItsText) {
  VaultObject vault;
  EXPECT_NE(Set(vault, "NoSuchSetting=1"), 0);
  EXPECT_STREQ(vault.GetLastError(), "Unknown config setting.");
  const char* answer = nullptr;
  EXPECT_NE(vault.Config("NoSuchSetting", answer), 0);
}

}  // namespace
}  // namespace corvenna
