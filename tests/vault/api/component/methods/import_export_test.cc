// Host trees copied into a vault and out again through VaultObject, with
// each item's path reaching the Progress event, and a stop answered there
// ending the copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/vault/api/component/methods/methods_fixture.h"
#include "tests/vault/api/component/support/test_vault_sink.h"

namespace corvenna {
namespace methods_test {
namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so it can be read right after the call.
void WriteHost(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a missing export shows up as a failed
// comparison.
std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr int kEveryDepth = 0x10000;

class ImportExportTest : public OpenVaultTest {
 protected:
  void SetUp() override {
    // The base comes first: it opens the vault the tests copy into.
    OpenVaultTest::SetUp();
    source_ = scratch_.File("source");
    std::filesystem::create_directories(source_ + "/sub");
    WriteHost(source_ + "/a.txt", "alpha");
    WriteHost(source_ + "/sub/b.txt", std::string(100000, 'b'));
    WriteHost(source_ + "/sub/c.bin", "gamma");
  }

  std::string source_;
};

TEST_F(ImportExportTest, ATreeGoesInAndComesOutTheSame) {
  // Attached before the import, so that it records the events raised during the copy.
  TestVaultSink sink(vault_);
  ASSERT_EQ(vault_.CreateDirectory("/in", 0), 0);
  ASSERT_EQ(vault_.Import(source_.c_str(), "/in", nullptr, kEveryDepth, 0, nullptr, 0, 0, 0), 0);
  std::vector<std::string> items;
  for (const RecordedVaultEvent& event : sink.EventsOf(kVaultEventProgress))
    items.push_back(event.texts.at(1));
  bool saw_b = false;
  for (const std::string& item : items) saw_b = saw_b || item.find("b.txt") != std::string::npos;
  EXPECT_TRUE(saw_b) << "no Progress event named b.txt among " << items.size();

  int64_t size = 0;
  // The contents of the source directory land directly in /in, without a level named source
  // between them.
  ASSERT_EQ(vault_.GetFileSize("/in/sub/b.txt", size), 0);
  EXPECT_EQ(size, 100000);

  std::string target = scratch_.File("target");
  std::filesystem::create_directories(target);
  // The mask picks files and not directories: sub is still entered for b.txt, while c.bin beside
  // it stays behind.
  ASSERT_EQ(vault_.Export("/in", target.c_str(), "*.txt", kEveryDepth, nullptr), 0);
  EXPECT_EQ(ReadHost(target + "/a.txt"), "alpha");
  EXPECT_EQ(ReadHost(target + "/sub/b.txt"), std::string(100000, 'b'));
  EXPECT_FALSE(std::filesystem::exists(target + "/sub/c.bin"));
}

TEST_F(ImportExportTest, AStopAnsweredInProgressEndsTheImport) {
  TestVaultSink sink(vault_);
  // Makes the sink ask for a stop from within the Progress event, which Import must turn into an
  // error result.
  sink.stop_after_progress = 1;
  ASSERT_EQ(vault_.CreateDirectory("/in", 0), 0);
  EXPECT_EQ(vault_.Import(source_.c_str(), "/in", nullptr, kEveryDepth, 0, nullptr, 0, 0, 0),
            kVaultInterrupted);
  EXPECT_STREQ(vault_.GetLastError(), "Operation interrupted by user");
}

// A vault object that was never opened refuses both directions with the same code.
TEST(ImportExportClosedTest, BothNeedAnOpenVault) {
  VaultObject vault;
  EXPECT_EQ(vault.Import("/tmp", "/", nullptr, 0, 0, nullptr, 0, 0, 0), kVaultNotOpen);
  EXPECT_EQ(vault.Export("/", "/tmp", nullptr, 0, nullptr), kVaultNotOpen);
}

}  // namespace
}  // namespace methods_test
}  // namespace corvenna
