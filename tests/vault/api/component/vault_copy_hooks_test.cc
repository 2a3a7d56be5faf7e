// Import and export through VaultObject's copy hooks: each item raises
// BeforeCopyItem, whose skip answer the engine follows, and AfterCopyItem
// with its outcome; progress names the item.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/vault/api/component/support/test_vault_sink.h"
#include "vault/api/vault_hooks.h"
#include "vault/api/vault_object.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kEveryItemHook = 0x40000000;
constexpr uint32_t kAlwaysReplace = 2;

TEST(VaultCopyHooks, ImportRaisesItemEventsAndHonoursSkip) {
  ScratchDir dir;
  std::string host = dir.File("host");
  std::filesystem::create_directory(host);
  // Each temporary stream closes at the end of its statement, so both files are complete on disk
  // before the import reads them.
  std::ofstream(host + "/keep.txt") << "kept";
  std::ofstream(host + "/skip.txt") << "skipped";
  VaultObject vault;
  TestVaultSink sink(vault);
  ASSERT_EQ(vault.SetFileName(dir.File("v").c_str()), 0);
  ASSERT_EQ(vault.SetPathSeparator('/'), 0);
  ASSERT_EQ(vault.Open(0, 1), 0);
  ASSERT_EQ(VaultApiCreateDirectory(vault.GetContext(), u"/in", 0, 0, 0, 0), 0);
  // The sink compares the end of the source path, so the bare name picks the file wherever the
  // scratch directory lies.
  sink.skip_copy_item = "skip.txt";
  // Widening char by char holds for ASCII paths, where one byte is one UTF-16 unit.
  std::u16string wideHost(host.begin(), host.end());
  // The vault is passed just before the hook as its user data; that is how the hook finds the sink
  // to raise the item events on.
  ASSERT_EQ(VaultApiImport(vault.GetContext(), wideHost.c_str(), u"/in", nullptr,
                           kEveryItemHook | kAlwaysReplace, 0, nullptr, 0, 0, 0, 0, &vault,
                           VaultCopyProgressHook),
            0);
  uint8_t exists = 0;
  ASSERT_EQ(VaultApiFileExists(vault.GetContext(), u"/in/keep.txt", 0, &exists), 0);
  EXPECT_NE(exists, 0);
  // The call above left exists nonzero, so the zero expected next has to be written by this call.
  ASSERT_EQ(VaultApiFileExists(vault.GetContext(), u"/in/skip.txt", 0, &exists), 0);
  EXPECT_EQ(exists, 0);

  auto before = sink.EventsOf(kVaultEventBeforeCopyItem);
  // The skipped file is announced too, since the skip is the answer to this very event. The host
  // directory itself raises none.
  ASSERT_EQ(before.size(), 2u);
  for (const RecordedVaultEvent& event : before) {
    // rfind from position 0 can match at the start alone, which makes it a prefix test. Slot 0 is
    // the host path, slot 1 the vault path.
    EXPECT_EQ(event.texts[0].rfind(host + "/", 0), 0u) << event.texts[0];
    EXPECT_EQ(event.texts[1].rfind("/in/", 0), 0u) << event.texts[1];
    EXPECT_EQ(event.values[2], 1);  // a file
    EXPECT_EQ(event.values[3], 0);  // nothing there yet
  }
  for (const RecordedVaultEvent& event : sink.EventsOf(kVaultEventAfterCopyItem))
    EXPECT_EQ(event.values[2], 0) << event.texts[0];
  // One progress event naming the copied file is enough; others may name something else.
  bool named = false;
  for (const RecordedVaultEvent& event : sink.EventsOf(kVaultEventProgress))
    named = named || event.texts[1].find("keep.txt") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST(VaultCopyHooks, HandlerErrorEndsTheImport) {
  ScratchDir dir;
  std::string host = dir.File("host");
  std::filesystem::create_directory(host);
  std::ofstream(host + "/a.txt") << "a";
  VaultObject vault;
  TestVaultSink sink(vault);
  ASSERT_EQ(vault.SetFileName(dir.File("v").c_str()), 0);
  ASSERT_EQ(vault.Open(0, 1), 0);
  sink.fail_event_id = kVaultEventBeforeCopyItem;
  // An event error of -1 arrives as the import's result 14, so a failing handler stops the copy
  // instead of being passed over.
  sink.fail_event_code = -1;
  std::u16string wideHost(host.begin(), host.end());
  EXPECT_EQ(VaultApiImport(vault.GetContext(), wideHost.c_str(), u"/", nullptr, kEveryItemHook, 0,
                           nullptr, 0, 0, 0, 0, &vault, VaultCopyProgressHook),
            14);
  // Starts at 1 so that the expected 0 must come from the call.
  uint8_t exists = 1;
  ASSERT_EQ(VaultApiFileExists(vault.GetContext(), u"/a.txt", 0, &exists), 0);
  EXPECT_EQ(exists, 0);
}

}  // namespace
}  // namespace corvenna
