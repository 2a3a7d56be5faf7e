// VaultObject's open and close on host files and on the test sink's
// storage: which open modes create, open or refuse, what the storage events
// are asked, what a failed set-up leaves, and what Close answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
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
  // A handler that answered and then reported failure.
  sink.on_event = [&vault](int id) {
    if (id == kVaultEventStorageOpen) vault.SetEventErrorAndCode(EACCES, "");
  };
  EXPECT_EQ(vault.StorageExists(), 0);
  sink.on_event = nullptr;
  sink.open_gives_no_handle = true;
  EXPECT_EQ(vault.StorageExists(), 0);
}

}  // namespace
}  // namespace corvenna

namespace corvenna {
namespace {

// A stream as the vault sees it: registered while it lives.
class ListedStream : public VaultStreamEntry {
 public:
  explicit ListedStream(VaultObject* vault) : vault_(vault) {
    EXPECT_EQ(vault_->RegisterStream(this), 0);
  }
  ~ListedStream() {
    PlatMutexGuard guard(&VaultStreamLock);
    if (vault_) vault_->UnregisterStream(this);
  }
  int CloseStream() override {
    ++closes;
    return 0;
  }
  void ForgetVault() override { vault_ = nullptr; }

  VaultObject* vault_;
  int closes = 0;
};

TEST(VaultClose, ClosesListedStreamsAndTheyOutliveTheObject) {
  ScratchDir dir;
  auto vault = std::make_unique<VaultObject>();
  ASSERT_EQ(vault->SetFileName(dir.File("v").c_str()), 0);
  ASSERT_EQ(vault->Open(0, 1), 0);
  auto first = std::make_unique<ListedStream>(vault.get());
  auto second = std::make_unique<ListedStream>(vault.get());
  ASSERT_EQ(vault->Close(0), 0);
  EXPECT_EQ(first->closes, 1);
  EXPECT_EQ(second->closes, 1);
  EXPECT_EQ(vault->CountStreams(), 2);  // closed, still listed
  first.reset();
  EXPECT_EQ(vault->CountStreams(), 1);

  // The object goes first; the stream deleted later touches nothing of it.
  vault.reset();
  EXPECT_EQ(second->vault_, nullptr);
  second.reset();
}

}  // namespace
}  // namespace corvenna

namespace corvenna {
namespace {

std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

std::vector<uint8_t> ReadWhole(VaultContext* context, const char16_t* path) {
  FileHandle* handle = nullptr;
  EXPECT_EQ(VaultApiOpenFile(context, path, 1, 0, 0, 0, nullptr, 0, 0, &handle), 0);
  if (!handle) return {};
  uint64_t size = 0;
  EXPECT_EQ(VaultApiGetSize(handle, &size), 0);
  std::vector<uint8_t> bytes(size);
  uint32_t done = 0;
  EXPECT_EQ(VaultApiRead(handle, bytes.data(), static_cast<uint32_t>(size), &done), 0);
  EXPECT_EQ(VaultApiCloseFile(handle), 0);
  return bytes;
}

// The sink's byte vector is a whole vault: it reopens through the sink and,
// written to a host file, through the engine's own host storage.
TEST(VaultSinkStorage, SinkStorageHoldsAWholeVault) {
  std::vector<uint8_t> data = Noise(3 << 20, 7);
  VaultObject vault;
  TestVaultSink sink(vault);
  Prepare(vault, "store", true);
  ASSERT_EQ(vault.SetPathSeparator('/'), 0);
  ASSERT_EQ(vault.Open(0, 2), 0);
  FileHandle* handle = nullptr;
  ASSERT_EQ(VaultApiCreateFile(vault.GetContext(), u"/data", 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, nullptr,
                               0, 0, 0, 0, &handle),
            0);
  uint32_t done = 0;
  ASSERT_EQ(VaultApiWrite(handle, data.data(), static_cast<uint32_t>(data.size()), &done), 0);
  ASSERT_EQ(VaultApiCloseFile(handle), 0);
  ASSERT_EQ(vault.Close(0), 0);
  EXPECT_GT(sink.files["store"].size(), data.size());

  ASSERT_EQ(vault.Open(2, 1), 0);
  EXPECT_EQ(ReadWhole(vault.GetContext(), u"/data"), data);
  ASSERT_EQ(vault.Close(0), 0);

  ScratchDir dir;
  std::string path = dir.File("saved.vault");
  {
    std::ofstream out(path, std::ios::binary);
    const std::vector<uint8_t>& bytes = sink.files["store"];
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::u16string wide(path.begin(), path.end());
  VaultContext* context = nullptr;
  ASSERT_EQ(VaultApiOpen(&context, wide.c_str(), 1, u'/', 0, 0, 0, 0, 1, 0), 0);
  EXPECT_EQ(ReadWhole(context, u"/data"), data);
  EXPECT_EQ(VaultApiClose(context), 0);
}

}  // namespace
}  // namespace corvenna

namespace corvenna {
namespace {

// A handler that closes the vault from inside one of its calls would wait
// for itself: refused, and the vault stays open.
TEST(VaultClose, CloseFromAnEventHandlerInsideACallIsRefused) {
  VaultObject vault;
  TestVaultSink sink(vault);
  Prepare(vault, "store", true);
  ASSERT_EQ(vault.Open(0, 1), 0);
  int inner = 0;
  sink.on_event = [&](int id) {
    if (id == kVaultEventStorageSetSize || id == kVaultEventStorageWrite) inner = vault.Close(0);
  };
  int64_t bytes = 0;
  ASSERT_EQ(vault.GetVaultSize(bytes), 0);
  EXPECT_EQ(vault.Resize(bytes + (1 << 20)), 0);
  sink.on_event = nullptr;
  EXPECT_EQ(inner, EDEADLK);
  EXPECT_TRUE(vault.IsOpen());
  EXPECT_EQ(vault.Close(0), 0);
}

}  // namespace
}  // namespace corvenna

namespace corvenna {
namespace {

TEST(VaultOpen, CreateGivesTheRootTheDefaultCompression) {
  ScratchDir dir;
  VaultObject vault;
  Prepare(vault, dir.File("v"), false);
  ASSERT_EQ(vault.SetDefaultFileCompression(3), 0);
  ASSERT_EQ(vault.SetDefaultFileCompressionLevel(9), 0);
  ASSERT_EQ(vault.Open(0, 1), 0);
  FindData info{};
  ASSERT_EQ(VaultApiGetFileInfo(vault.GetContext(), u"/", 0, 4, &info), 0);
  EXPECT_EQ(info.compression_method, 3);
  EXPECT_EQ(info.compression_level, 9);
  ASSERT_EQ(vault.Close(0), 0);

  // An open leaves the root as it is.
  ASSERT_EQ(vault.SetDefaultFileCompression(0), 0);
  ASSERT_EQ(vault.Open(2, 1), 0);
  FindData again{};
  ASSERT_EQ(VaultApiGetFileInfo(vault.GetContext(), u"/", 0, 4, &again), 0);
  EXPECT_EQ(again.compression_method, 3);
}

}  // namespace
}  // namespace corvenna

namespace corvenna {
namespace {

TEST(VaultQueries, OpenVaultAnswersFromTheEngineAndClosedFromItsFile) {
  ScratchDir dir;
  std::string path = dir.File("v");
  VaultObject vault;
  Prepare(vault, path, false);
  uint32_t state = 0;
  EXPECT_EQ(vault.GetStateWord(state), ENOENT);
  ASSERT_EQ(vault.Open(0, 1), 0);

  int64_t total = 0, free = 0, size = 0, unused = 0, created = 0;
  ASSERT_EQ(vault.GetSizeWithGrowth(total), 0);
  ASSERT_EQ(vault.GetFreeSpace(free), 0);
  ASSERT_EQ(vault.GetVaultSize(size), 0);
  ASSERT_EQ(vault.GetFreeSpaceWithoutGrowth(unused), 0);
  ASSERT_EQ(vault.GetCreationTime(created), 0);
  EXPECT_GT(size, 0);
  EXPECT_GE(total, size);  // with the room the host file may grow by
  EXPECT_GE(free, unused);
  EXPECT_GT(created, 0);
  ASSERT_EQ(vault.GetStateWord(state), 0);
  int bit = -1;
  ASSERT_EQ(vault.GetStateBit1(bit), 0);
  EXPECT_EQ(bit, (state & 2) ? 1 : 0);

  ASSERT_EQ(vault.Resize(size + (4 << 20)), 0);
  int64_t grown = 0;
  ASSERT_EQ(vault.GetVaultSize(grown), 0);
  EXPECT_GE(grown, size + (4 << 20));

  // Limits go to the engine while open and read back from it.
  ASSERT_EQ(vault.SetMaximumSize(int64_t{64} << 20), 0);
  int64_t maximum = 0;
  ASSERT_EQ(vault.GetMaximumSize(maximum), 0);
  EXPECT_EQ(maximum, int64_t{64} << 20);
  EXPECT_EQ(vault.SetMinimumSize(int64_t{128} << 20), kVaultInvalidParameter);
  ASSERT_EQ(vault.Close(0), 0);

  uint32_t closedState = 0;
  ASSERT_EQ(vault.GetStateWord(closedState), 0);
  EXPECT_EQ(closedState & 0xFFFF, state & 0xFFFF);  // the header's own flags
  std::ofstream(dir.File("not_a_vault")) << std::string(8192, 'x');
  ASSERT_EQ(vault.SetFileName(dir.File("not_a_vault").c_str()), 0);
  EXPECT_EQ(vault.GetStateWord(closedState), kVaultInvalidFile);
}

}  // namespace
}  // namespace corvenna
