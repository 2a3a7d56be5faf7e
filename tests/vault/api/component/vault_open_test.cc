// VaultObject's open and close on host files and on the test sink's
// storage: which open modes create, open or refuse, what the storage events
// are asked, what a failed set-up leaves, and what Close answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/vault/api/component/support/test_vault_sink.h"
#include "vault/api/vault_hooks.h"
#include "vault/api/vault_object.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr char16_t kMarker[] = u"/marker";
constexpr uint32_t kEngineCacheBytes = 16u << 20;

bool HostFileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::vector<char> HostBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool HasMarker(VaultObject& vault) {
  uint8_t exists = 0;
  EXPECT_EQ(VaultApiFileExists(vault.GetContext(), kMarker, 0, &exists), 0);
  return exists != 0;
}

void AddMarker(VaultObject& vault) {
  ASSERT_EQ(VaultApiCreateDirectory(vault.GetContext(), kMarker, 0, 0, 0, 0), 0);
}

// A vault object with the settings every test here starts from.
void Prepare(VaultObject& vault, const std::string& name, bool hooks) {
  ASSERT_EQ(vault.SetFileName(name.c_str()), 0);
  ASSERT_EQ(vault.SetPathSeparator('/'), 0);
  ASSERT_EQ(vault.SetUseStorageHooks(hooks ? 1 : 0), 0);
}

struct OpenCase {
  bool hooks;
  bool exists;
  int mode;
  int result;        // Open's answer
  bool marker;       // the old vault's contents were found
  int storage_mode;  // the mode the storage open event was asked with, -1 none
};

std::ostream& operator<<(std::ostream& out, const OpenCase& c) {
  return out << (c.hooks ? "hooks" : "host") << (c.exists ? " existing" : " missing") << " mode "
             << c.mode;
}

class OpenMatrix : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenMatrix, ModeDecidesBetweenCreateOpenAndRefusal) {
  const OpenCase& c = GetParam();
  ScratchDir dir;
  std::string path = dir.File("vault.bin");
  VaultObject vault;
  TestVaultSink sink(vault);
  Prepare(vault, c.hooks ? "store" : path, c.hooks);
  if (c.exists) {
    ASSERT_EQ(vault.Open(0, 1), 0);
    AddMarker(vault);
    ASSERT_EQ(vault.Close(0), 0);
  }
  std::vector<char> before = HostBytes(path);
  std::vector<uint8_t> storedBefore = sink.files["store"];
  if (!c.exists) sink.files.clear();
  sink.ClearEvents();

  EXPECT_EQ(vault.Open(c.mode, 1), c.result);
  std::vector<int> modes = sink.StorageOpenModes();
  if (c.storage_mode < 0) {
    EXPECT_TRUE(modes.empty());
  } else {
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes[0], c.storage_mode);
  }
  if (c.result != 0) {
    EXPECT_FALSE(vault.IsOpen());
    EXPECT_EQ(vault.GetLastErrorCode(), c.result);
    EXPECT_EQ(std::string(vault.GetLastError()), VaultErrorText(c.result).get());
    // Nothing was made or changed.
    EXPECT_EQ(HostFileExists(path), c.exists && !c.hooks);
    if (c.hooks) {
      EXPECT_EQ(sink.files["store"], storedBefore);
    } else {
      EXPECT_EQ(HostBytes(path), before);
    }
    return;
  }
  ASSERT_TRUE(vault.IsOpen());
  EXPECT_EQ(HasMarker(vault), c.marker);
  EXPECT_EQ(vault.GetOpenModeInEffect(), c.mode);
  if (c.hooks) {
    // Once open, the hooks ask with the mode that was used.
    int64_t handle = -1;
    uint8_t readOnly = 0;
    kVaultStorageHooks.open(&vault, u"store", &handle, &readOnly);
    EXPECT_EQ(sink.StorageOpenModes().back(), c.mode);
    if (handle != -1) kVaultStorageHooks.close(&vault, &handle);
  }
  EXPECT_EQ(vault.Close(0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    VaultOpen, OpenMatrix,
    ::testing::Values(
        // Host files: the file's existence is tested first.
        OpenCase{false, true, 0, kVaultStorageExists, false, -1},
        OpenCase{false, true, 1, 0, false, -1}, OpenCase{false, true, 2, 0, true, -1},
        OpenCase{false, true, 3, 0, true, -1}, OpenCase{false, false, 0, 0, false, -1},
        OpenCase{false, false, 1, 0, false, -1},
        OpenCase{false, false, 2, kVaultStorageMissing, false, -1},
        OpenCase{false, false, 3, 0, false, -1},
        // Storage hooks: 0 and 1 create, others open, nothing is tested;
        // the sink refuses a new storage over an old one and a missing one.
        OpenCase{true, true, 0, EEXIST, false, 0}, OpenCase{true, true, 1, 0, false, 1},
        OpenCase{true, true, 2, 0, true, 2}, OpenCase{true, true, 3, 0, true, 2},
        OpenCase{true, false, 0, 0, false, 0}, OpenCase{true, false, 1, 0, false, 1},
        OpenCase{true, false, 2, ENOENT, false, 2}, OpenCase{true, false, 3, ENOENT, false, 2}));

TEST(VaultOpen, OpenTwiceIsRefusedAndSettingsStayUntilClose) {
  ScratchDir dir;
  VaultObject vault;
  Prepare(vault, dir.File("v"), false);
  ASSERT_EQ(vault.Open(0, 1), 0);
  EXPECT_EQ(vault.Open(3, 1), kVaultIsOpen);
  EXPECT_EQ(vault.SetPageSize(512), kVaultIsOpen);
  EXPECT_EQ(vault.SetFileName("other"), kVaultIsOpen);
  EXPECT_EQ(vault.SetEncryptionMode(2), kVaultIsOpen);
  EXPECT_EQ(vault.GetLastErrorCode(), kVaultIsOpen);
  EXPECT_STREQ(vault.GetLastError(), "This operation cannot be performed while a vault is open");
  EXPECT_EQ(vault.SetDefaultFileCompression(3), 0);
  EXPECT_EQ(vault.Close(0), 0);
  EXPECT_EQ(vault.Close(0), kVaultNotOpen);
  EXPECT_EQ(vault.SetPageSize(512), 0);
}

TEST(VaultOpen, OpenedVaultIsReadBack) {
  ScratchDir dir;
  std::string path = dir.File("v");
  {
    VaultObject vault;
    Prepare(vault, path, false);
    ASSERT_EQ(vault.SetPageSize(8192), 0);
    ASSERT_EQ(vault.SetMaxNonPagedNameLength(40), 0);
    ASSERT_EQ(vault.SetCreator("made here"), 0);
    ASSERT_EQ(vault.Open(0, 2), 0);
  }
  VaultObject vault;
  Prepare(vault, path, false);
  ASSERT_EQ(vault.Open(2, 0), 0);
  EXPECT_EQ(vault.GetPageSize(), 8192);
  EXPECT_EQ(vault.GetMaxNonPagedNameLength(), 40);
  EXPECT_STREQ(vault.GetCreator(), "made here");
  EXPECT_EQ(vault.GetReadOnly(), 0);
}

// The header keeps a creator of 128 units without a terminator; reading it
// back must not run past the buffer (the address sanitizer sees it).
TEST(VaultOpen, FullCreatorReadsBackWithoutOverrun) {
  ScratchDir dir;
  VaultObject vault;
  Prepare(vault, dir.File("v"), false);
  std::string creator(200, 'c');
  ASSERT_EQ(vault.SetCreator(creator.c_str()), 0);
  ASSERT_EQ(vault.Open(0, 1), 0);
  EXPECT_EQ(std::string(vault.GetCreator()), std::string(128, 'c'));
}

TEST(VaultOpen, PageCacheStaysBoundedUnlessSet) {
  ScratchDir dir;
  VaultObject vault;
  Prepare(vault, dir.File("v"), false);
  ASSERT_EQ(vault.Open(0, 1), 0);
  uint32_t bytes = 0;
  ASSERT_EQ(VaultApiGetCacheSize(vault.GetContext(), &bytes), 0);
  EXPECT_EQ(bytes, kEngineCacheBytes);
  EXPECT_EQ(vault.GetPageCacheSize(), 0u);
  // 0 set while open keeps the budget as well.
  ASSERT_EQ(vault.SetPageCacheSize(0), 0);
  ASSERT_EQ(VaultApiGetCacheSize(vault.GetContext(), &bytes), 0);
  EXPECT_EQ(bytes, kEngineCacheBytes);
  ASSERT_EQ(vault.SetPageCacheSize(1u << 20), 0);
  ASSERT_EQ(VaultApiGetCacheSize(vault.GetContext(), &bytes), 0);
  EXPECT_EQ(bytes, 1u << 20);
  ASSERT_EQ(vault.Close(0), 0);

  ASSERT_EQ(vault.SetPageCacheSize(2u << 20), 0);
  ASSERT_EQ(vault.Open(2, 1), 0);
  ASSERT_EQ(VaultApiGetCacheSize(vault.GetContext(), &bytes), 0);
  EXPECT_EQ(bytes, 2u << 20);
}

TEST(VaultOpen, ReadOnlyOpenRefusesChanges) {
  ScratchDir dir;
  std::string path = dir.File("v");
  {
    VaultObject vault;
    Prepare(vault, path, false);
    ASSERT_EQ(vault.Open(0, 1), 0);
  }
  VaultObject vault;
  Prepare(vault, path, false);
  ASSERT_EQ(vault.SetReadOnly(1), 0);
  ASSERT_EQ(vault.Open(2, 1), 0);
  EXPECT_EQ(vault.GetReadOnly(), 1);
  EXPECT_EQ(VaultApiCreateDirectory(vault.GetContext(), kMarker, 0, 0, 0, 0), kVaultReadOnly);
}

// A storage write that fails while the vault closes: the vault is closed
// all the same, Close reports the failure, and the vault opens again.
TEST(VaultClose, FailedFinalWriteStillClosesAndReports) {
  VaultObject vault;
  TestVaultSink sink(vault);
  Prepare(vault, "store", true);
  ASSERT_EQ(vault.Open(0, 1), 0);
  AddMarker(vault);
  sink.write_failures_after = 0;
  sink.write_error = EIO;
  EXPECT_EQ(vault.Close(0), EIO);
  EXPECT_FALSE(vault.IsOpen());
  EXPECT_EQ(vault.GetContext(), nullptr);
  EXPECT_EQ(vault.GetLastErrorCode(), EIO);
  EXPECT_EQ(vault.Close(0), kVaultNotOpen);

  sink.write_failures_after = -1;
  ASSERT_EQ(vault.Open(2, 1), 0);
  EXPECT_EQ(vault.Close(0), 0);
}

// A create whose set-up failed removes what it made, so the next
// open-or-create starts afresh instead of using a half-set-up vault.
TEST(VaultOpen, FailedSetUpAfterCreateRemovesTheStorage) {
  ScratchDir dir;
  std::string path = dir.File("v");
  VaultObject vault;
  Prepare(vault, path, false);
  ASSERT_EQ(vault.SetPartSize(1 << 20), 0);
  ASSERT_EQ(vault.SetEncryptionMode(3), 0);  // an application cipher, and no sink
  ASSERT_EQ(vault.SetPassword("pw"), 0);
  EXPECT_EQ(vault.Open(0, 1), kVaultNoCustomEncryption);
  EXPECT_STREQ(vault.GetLastError(),
               "Can't use custom encryption; no custom encryption event handlers provided");
  EXPECT_FALSE(vault.IsOpen());
  EXPECT_FALSE(HostFileExists(path));
  EXPECT_FALSE(HostFileExists(path + "1"));

  VaultObject hooked;
  TestVaultSink sink(hooked);
  Prepare(hooked, "store", true);
  ASSERT_EQ(hooked.SetEncryptionMode(3), 0);
  ASSERT_EQ(hooked.SetPassword("pw"), 0);
  sink.fail_event_id = kVaultEventEncryptData;
  sink.fail_event_code = 77;
  EXPECT_EQ(hooked.Open(1, 1), 77);
  EXPECT_EQ(sink.files.count("store"), 0u);
  EXPECT_EQ(hooked.Open(3, 1), ENOENT);
}

// Without a sink an application cipher cannot run, whatever the key
// source: refused rather than stored in the clear.
TEST(VaultOpen, ApplicationCipherWithoutSinkIsRefused) {
  for (int mode : {3, 4, 5, 0x23, 0x43}) {
    ScratchDir dir;
    VaultObject vault;
    Prepare(vault, dir.File("v"), false);
    ASSERT_EQ(vault.SetEncryptionMode(mode), 0);
    ASSERT_EQ(vault.SetPassword("pw"), 0);
    EXPECT_EQ(vault.Open(0, 1), kVaultNoCustomEncryption) << "mode " << mode;
    EXPECT_FALSE(HostFileExists(dir.File("v"))) << "mode " << mode;
  }
}

TEST(VaultOpen, EncryptedVaultNeedsItsPassword) {
  VaultObject vault;
  TestVaultSink sink(vault);
  Prepare(vault, "store", true);
  ASSERT_EQ(vault.SetEncryptionMode(2), 0);
  ASSERT_EQ(vault.SetPassword("right"), 0);
  ASSERT_EQ(vault.Open(0, 1), 0);
  EXPECT_EQ(vault.GetEncryptionMode(), 2);
  AddMarker(vault);
  ASSERT_EQ(vault.Close(0), 0);

  ASSERT_EQ(vault.SetPassword("wrong"), 0);
  EXPECT_EQ(vault.Open(2, 1), kVaultInvalidPassword);
  EXPECT_FALSE(vault.IsOpen());
  EXPECT_EQ(sink.files.count("store"), 1u);
  ASSERT_EQ(vault.SetPassword("right"), 0);
  ASSERT_EQ(vault.Open(2, 1), 0);
  EXPECT_TRUE(HasMarker(vault));
}

TEST(VaultOpen, StorageExistsAsksTheSinkOrTheHost) {
  ScratchDir dir;
  VaultObject vault;
  Prepare(vault, dir.File("v"), false);
  EXPECT_EQ(vault.StorageExists(), 0);
  std::ofstream(dir.File("v")) << "x";
  EXPECT_EQ(vault.StorageExists(), 1);

  TestVaultSink sink(vault);
  Prepare(vault, "store", true);
  EXPECT_EQ(vault.StorageExists(), 0);
  sink.files["store"];
  EXPECT_EQ(vault.StorageExists(), 1);
  EXPECT_EQ(sink.StorageOpenModes(), (std::vector<int>{2, 2}));
  // Opened read-only, and closed again.
  EXPECT_EQ(sink.EventsOf(kVaultEventStorageOpen).back().values[3], 1);
  EXPECT_EQ(sink.EventsOf(kVaultEventStorageClose).size(), 1u);
  sink.open_gives_no_handle = true;
  EXPECT_EQ(vault.StorageExists(), 0);
}

}  // namespace
}  // namespace corvenna
