// VaultObject without a vault: error texts, the settings of a new and of a
// reset object, the open/closed checks and what a failure records.
#include "vault/api/vault_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// The rows | -N | "text" | of the error table kept beside the tests.
std::vector<std::pair<int, std::string>> ErrorTableRows() {
  std::ifstream in(std::string(CORVENNA_COMPONENT_TEST_DIR) + "/vault_error_texts.md");
  std::vector<std::pair<int, std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    size_t open = line.find(" | \"");
    if (line.rfind("| -", 0) != 0 || open == std::string::npos) continue;
    size_t close = line.rfind("\" |");
    if (close == std::string::npos || close <= open) continue;
    rows.emplace_back(std::stoi(line.substr(2, open - 2)), line.substr(open + 4, close - open - 4));
  }
  return rows;
}

std::string Text(int code) {
  OwnedText text = VaultErrorText(code);
  return text ? text.get() : "(null)";
}

TEST(VaultErrorText, EveryEngineCodeHasItsTableText) {
  auto rows = ErrorTableRows();
  ASSERT_EQ(rows.size(), 41u);
  for (const auto& [code, text] : rows) EXPECT_EQ(Text(code), text) << "code " << code;
}

TEST(VaultErrorText, OtherCodesGetTheSystemTextAndZeroNone) {
  EXPECT_EQ(Text(0), "");
  // -34 and -36 sit inside the engine's range without a row of their own.
  for (int code : {2, 13, 22, -34, -36, -44, 100000}) {
    std::string text = Text(code);
    EXPECT_EQ(text, strerror(code)) << "code " << code;
    EXPECT_FALSE(text.empty()) << "code " << code;
    EXPECT_EQ(text.find("\r\n"), std::string::npos) << "code " << code;
  }
}

TEST(VaultObjectSettings, NewAndResetObjectsDifferWhereTheyShould) {
  VaultObject vault;
  EXPECT_EQ(vault.GetPageCacheSize(), 0u);
  EXPECT_EQ(vault.GetAllowMoveStreamsBetweenFiles(), 1);
  EXPECT_EQ(vault.GetCreator(), nullptr);
  EXPECT_EQ(vault.GetOpenModeInEffect(), -1);

  ASSERT_EQ(vault.SetPassword("secret"), 0);
  ASSERT_EQ(vault.SetPageSize(8192), 0);
  ASSERT_EQ(vault.SetFileName("somewhere"), 0);
  ASSERT_EQ(vault.Reset(), 1);
  EXPECT_EQ(vault.GetPageCacheSize(), VaultObject::kDefaultPageCacheBytes);
  EXPECT_EQ(vault.GetAllowMoveStreamsBetweenFiles(), 0);
  ASSERT_NE(vault.GetCreator(), nullptr);
  EXPECT_STREQ(vault.GetCreator(), "Tarv Vault");
  EXPECT_STREQ(vault.GetPassword(), "");
  EXPECT_STREQ(vault.GetFileName(), "");
  EXPECT_EQ(vault.GetPageSize(), 4096);
  EXPECT_EQ(vault.GetPathSeparator(), '\\');
  EXPECT_EQ(vault.GetAutoCompactPercent(), 25);
}

TEST(VaultObjectSettings, TextsStoreCopiesAndEmptyTextsClear) {
  VaultObject vault;
  std::string name = "vault.bin";
  ASSERT_EQ(vault.SetFileName(name.c_str()), 0);
  name[0] = 'X';
  EXPECT_STREQ(vault.GetFileName(), "vault.bin");
  // The stored text given back to its own setter stays.
  ASSERT_EQ(vault.SetFileName(vault.GetFileName()), 0);
  EXPECT_STREQ(vault.GetFileName(), "vault.bin");
  ASSERT_EQ(vault.SetFileName(""), 0);
  EXPECT_STREQ(vault.GetFileName(), "");
  ASSERT_EQ(vault.SetCreator("me"), 0);
  ASSERT_EQ(vault.SetCreator(nullptr), 0);
  EXPECT_EQ(vault.GetCreator(), nullptr);
}

TEST(VaultObjectChecks, ClosedObjectRefusesOpenOnlyWorkAndRecordsTheText) {
  VaultObject vault;
  EXPECT_EQ(vault.RequireClosed(), 0);
  EXPECT_EQ(vault.RequireOpen(), kVaultNotOpen);
  int64_t bytes = 0;
  EXPECT_EQ(vault.GetFreeSpace(bytes), kVaultNotOpen);
  EXPECT_EQ(vault.GetLastErrorCode(), kVaultNotOpen);
  EXPECT_STREQ(vault.GetLastError(),
               "A vault must be opened before this operation can be performed");
  EXPECT_EQ(vault.Close(0), kVaultNotOpen);

  EXPECT_EQ(vault.SetVaultError(2), 2);
  EXPECT_EQ(vault.GetLastErrorCode(), 2);
  EXPECT_STREQ(vault.GetLastError(), strerror(2));
  // Success leaves the last error as it was.
  EXPECT_EQ(vault.SetPageSize(512), 0);
  EXPECT_EQ(vault.GetLastErrorCode(), 2);
}

TEST(VaultObjectChecks, SizeLimitsAreCheckedWhileClosed) {
  VaultObject vault;
  EXPECT_EQ(vault.SetMaximumSize(-1), 22);
  EXPECT_EQ(vault.SetMinimumSize(-1), 22);
  ASSERT_EQ(vault.SetMinimumSize(1 << 20), 0);
  EXPECT_EQ(vault.SetMaximumSize(1 << 19), 22);
  EXPECT_EQ(vault.GetLastErrorCode(), 22);
  ASSERT_EQ(vault.SetMaximumSize(0), 0);  // no limit
  ASSERT_EQ(vault.SetMaximumSize(2 << 20), 0);
  EXPECT_EQ(vault.SetMinimumSize(3 << 20), 22);
  int64_t minimum = 0;
  int64_t maximum = 0;
  ASSERT_EQ(vault.GetMinimumSize(minimum), 0);
  ASSERT_EQ(vault.GetMaximumSize(maximum), 0);
  EXPECT_EQ(minimum, 1 << 20);
  EXPECT_EQ(maximum, 2 << 20);
}

TEST(VaultObjectChecks, SelfTestChecksEachInputInTurn) {
  const char* name = "TestName";
  const char* fullName = "TestFullName";
  const char* text = nullptr;
  int value = 0xABCD;
  int64_t value64 = 0x120000003;
  int64_t out64 = 0;
  int second = 0;
  ASSERT_EQ(VaultObject::VaultSelfTest(name, 2, fullName, value, value64, out64, 7, second, text),
            0);
  EXPECT_STREQ(name, "ReturnName");
  EXPECT_EQ(fullName, nullptr);
  EXPECT_EQ(value, 0xEF01);
  EXPECT_EQ(value64, 0x310000002);
  EXPECT_EQ(out64, 20000000);
  EXPECT_EQ(second, 2);
  EXPECT_STREQ(text, "1234");

  const char* wrong = "Other";
  const char* full = "TestFullName";
  EXPECT_EQ(VaultObject::VaultSelfTest(wrong, 2, full, value, value64, out64, 7, second, text), 1);
  const char* none = nullptr;
  EXPECT_EQ(VaultObject::VaultSelfTest(none, 2, full, value, value64, out64, 7, second, text), 11);
}

}  // namespace
}  // namespace corvenna
