// Result codes to texts, and the configuration keys the core answers itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cache/component/cache_component_core.h"
#include "foundation/base/result_codes.h"
#include "foundation/log/debug_log.h"
#include "tests/cache/support/test_cache_core.h"
#include "vault/api/vault_error_text.h"

namespace corvenna {
namespace {

// GetErrorText hands over an array that the caller must free with delete[], hence the array form
// of unique_ptr. A null result becomes "(null)" so that it can be compared like a text.
std::string TextOf(int code) {
  std::unique_ptr<char[]> text(CacheComponentCore::GetErrorText(code));
  return text ? std::string(text.get()) : std::string("(null)");
}

TEST(CoreErrorText, TheCachesCodesHaveTheirTexts) {
  // The 21 codes from 0x48000001 to 0x48000015 are written as numbers, so a renumbered constant
  // shows up here as well as a changed text.
  const std::pair<int, const char*> table[] = {
      {0x48000001, "The requested operation cannot be performed while the cache is open"},
      {0x48000002, "The cache must be open before attempting to perform the requested operation"},
      {0x48000003,
       "The requested operation cannot be performed because a required property has not been set"},
      {0x48000004,
       "An invalid value has been passed for the method parameter specified in the error message"},
      {0x48000005,
       "The cache cannot read data from or write data to external storage because an event "
       "handler has reported an error"},
      {0x48000006,
       "The cache cannot read data from or write data to external storage because an event "
       "handler has reported a file error."},
      {0x48000007, "The requested operation is not valid in current context"},
      {0x48000008, "An operation involving the cache storage file has failed"},
      {0x48000009, "The specified cache encryption key is incorrect"},
      {0x4800000A, "The cache has failed to delete all blocks from the cache storage file"},
      {0x4800000B,
       "The requested operation cannot be completed because the specified file is not open"},
      {0x4800000C,
       "The requested operation cannot be completed because the specified path is not found"},
      {0x4800000D,
       "The requested operation cannot be completed because the specified file is not found"},
      {0x4800000E,
       "The requested operation cannot be completed because the specified file already exists"},
      {0x4800000F,
       "The requested operation cannot be completed because the specified file is in invalid "
       "state"},
      {0x48000010, "An operation of reading or writing the data from/to the cache has failed"},
      {0x48000011,
       "The requested operation cannot be completed because the external storage is offline"},
      {0x48000012,
       "The specified combination of external storage capabilities is not supported by the cache"},
      {0x48000013, "The requested operation cannot be completed because it was cancelled"},
      {0x48000014,
       "The cache vault is corrupted. CheckAndRepair method should be used to attempt to fix the "
       "vault."},
      {0x48000015,
       "The cache vault has been corrupted beyond repair and has been re-created. This is not "
       "strictly an error but a non-planned outcome."},
  };
  for (const auto& [code, text] : table) EXPECT_EQ(TextOf(code), text) << std::hex << code;
}

TEST(CoreErrorText, InternalCodesShareOneTextAndOthersTakeStrerror) {
  // Covers all 11 codes of the internal range, both ends included.
  for (int code = 0x49000001; code <= 0x4900000B; ++code)
    EXPECT_EQ(TextOf(code), "An internal error has occurred") << std::hex << code;
  // Just past both ranges.
  EXPECT_EQ(TextOf(0x48000016), strerror(0x48000016));
  EXPECT_EQ(TextOf(0x4900000C), strerror(0x4900000C));
  // The lower edge: the cache's own range starts at 0x48000001, so this code already falls through
  // to strerror.
  EXPECT_EQ(TextOf(0x48000000), strerror(0x48000000));
  EXPECT_EQ(TextOf(2), strerror(2));
  EXPECT_EQ(TextOf(14), strerror(14));
  // Zero is no error and has no text at all; the null pointer shows as "(null)" through TextOf.
  EXPECT_EQ(TextOf(0), "(null)");
}

TEST(CoreErrorText, LastErrorFromCodePicksVaultTableOrStrerror) {
  CacheComponentCore core;
  // The text is held as a std::string because the array from VaultErrorText is freed at the end of
  // its initialiser, and strerror may reuse its buffer on a later call.
  struct Case {
    int code;
    std::string text;
  };
  // The source depends on the code: -1, -3 and -43 take the vault's text, -44 lies just past that
  // range and takes strerror, and the cache's codes take the table's text.
  const Case cases[] = {
      {0x4800000A, "The cache has failed to delete all blocks from the cache storage file"},
      {-3, VaultErrorText(-3).get()},
      {-1, VaultErrorText(-1).get()},
      {-43, VaultErrorText(-43).get()},
      {2, strerror(2)},
      {-44, strerror(-44)},
      {0x49000005, "An internal error has occurred"},
  };
  for (const Case& c : cases) {
    // The setter returns the code it was given, so a caller can record and return an error in one
    // statement.
    EXPECT_EQ(core.SetLastErrorFromCode(c.code), c.code);
    EXPECT_EQ(core.GetLastErrorCode(), c.code);
    EXPECT_EQ(std::string(core.GetLastError()), c.text) << c.code;
  }
  // The cases above compare with VaultErrorText itself, so one text is also checked literally.
  EXPECT_STREQ(VaultErrorText(-3).get(), "Vault file corrupted");
  // A text given by the caller is used as it stands, with no lookup by code.
  EXPECT_EQ(core.SetLastErrorWithText(7, "given"), 7);
  EXPECT_STREQ(core.GetLastError(), "given");
}

class CoreConfig : public ::testing::Test {
 protected:
  // The answer is reset before each statement, so one left from an earlier query cannot pass for
  // the new one.
  int Config(const char* statement) {
    result_ = nullptr;
    return h_.core.Config(statement, result_);
  }
  std::string Result() const { return result_ ? result_ : "(null)"; }

  CoreHarness h_;
  const char* result_ = nullptr;
};

TEST_F(CoreConfig, QueriesAnswerTheCurrentValues) {
  // A statement without '=' is a query. No cache is open here, so BlockSize and GetVaultObject
  // answer 0. The last two rows show that the case of a key does not matter.
  const std::pair<const char*, const char*> queries[] = {
      {"BlockSize", "0"},
      {"JournalingMode", "1"},
      {"MaxReaderThreadsPerFile", "4"},
      {"StatsRefreshInterval", "100"},
      {"StoreDataInFiles", "False"},
      {"GetVaultObject", "0"},
      {"blocksize", "0"},
      {"JOURNALINGMODE", "1"},
  };
  for (const auto& [statement, answer] : queries) {
    EXPECT_EQ(Config(statement), 0) << statement;
    EXPECT_EQ(Result(), answer) << statement;
  }
}

TEST_F(CoreConfig, SetsCheckTheirRangesAndTheClosedCache) {
  struct Case {
    const char* statement;
    int code;
    const char* text;  // the last error set by the failing setter
    const char* query;
    const char* answer;
  };
  // The rows share one core and build on each other, so their order matters. JournalingMode=3 is
  // refused and the query still answers 2, the value set by the row before;
  // MaxReaderThreadsPerFile=0 leaves the initial 4 in place until the next row sets 8.
  const Case cases[] = {
      {"JournalingMode=2", 0, "", "JournalingMode", "2"},
      {"JournalingMode=3", 0x48000004, "The value is out of range", "JournalingMode", "2"},
      {"MaxReaderThreadsPerFile=0", 0x48000004, "The value must be greater than 0",
       "MaxReaderThreadsPerFile", "4"},
      {"MaxReaderThreadsPerFile=8", 0, "", "MaxReaderThreadsPerFile", "8"},
      {"StatsRefreshInterval=-1", 0x48000004, "The value must be greater or equal to 0",
       "StatsRefreshInterval", "100"},
      {"StatsRefreshInterval=0", 0, "", "StatsRefreshInterval", "0"},
      {"StoreDataInFiles=True", 0, "", "StoreDataInFiles", "True"},
      {"StoreDataInFiles=false", 0, "", "StoreDataInFiles", "False"},
      // Values are ignored.
      {"BlockSize=4096", 0, "", "BlockSize", "0"},
      {"GetVaultObject=12", 0, "", "GetVaultObject", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // Without this, a text left by an earlier failing row could satisfy the check of a later one.
    h_.core.ClearLastError();
    EXPECT_EQ(Config(c.statement), c.code);
    if (c.code != 0) {
      EXPECT_STREQ(h_.core.GetLastError(), c.text);
    }
    // Queried after failing sets too: a refused value must leave the old one in force.
    EXPECT_EQ(Config(c.query), 0);
    EXPECT_EQ(Result(), c.answer);
  }
}

TEST_F(CoreConfig, OpenCacheAnswersBlockSizeAndVaultAndRefusesSets) {
  ASSERT_EQ(h_.core.OpenCache("", 1), 0) << h_.core.GetLastError();
  CacheObject* cache = h_.core.GetCacheObjectForTest();
  EXPECT_EQ(Config("BlockSize"), 0);
  EXPECT_EQ(Result(), std::to_string(cache->GetBlockSize()));
  EXPECT_NE(Result(), "0");
  EXPECT_EQ(Config("GetVaultObject"), 0);
  // The vault is reported as its address in decimal. The cast to VaultObject* comes before the
  // conversion to an integer, because a base class pointer can differ in address from the pointer
  // to the whole object.
  EXPECT_EQ(
      Result(),
      std::to_string(reinterpret_cast<uintptr_t>(static_cast<VaultObject*>(cache->GetVault()))));
  EXPECT_NE(Result(), "0");
  // These values are accepted or in range while the cache is closed, so the refusal comes from the
  // open cache and not from a range check.
  for (const char* statement : {"JournalingMode=0", "MaxReaderThreadsPerFile=2",
                                "StatsRefreshInterval=5", "StoreDataInFiles=True"}) {
    EXPECT_EQ(Config(statement), 0x48000001) << statement;
    EXPECT_STREQ(h_.core.GetLastError(), "Cannot perform the operation on the active cache");
  }
  EXPECT_EQ(Config("JournalingMode"), 0);
  // Still the initial value: the refused JournalingMode=0 changed nothing.
  EXPECT_EQ(Result(), "1");
}

TEST_F(CoreConfig, LogLevelIsTheProcessWideOne) {
  // The level is shared by the whole process, so it is saved here and put back at the end;
  // otherwise later tests would run with level 3.
  int before = DebugLog::GetLogLevel();
  EXPECT_EQ(Config("LogLevel=3"), 0);
  EXPECT_EQ(DebugLog::GetLogLevel(), 3);
  EXPECT_EQ(Config("loglevel"), 0);
  EXPECT_EQ(Result(), "3");
  DebugLog::SetLogLevel(before);
}

TEST_F(CoreConfig, OtherKeysGoToTheCommonCore) {
  // Runs on a core whose cache was never opened, so this query does not depend on an open cache.
  EXPECT_EQ(Config("CodePage"), 0);
  EXPECT_EQ(Result(), "0");
}

}  // namespace
}  // namespace corvenna
