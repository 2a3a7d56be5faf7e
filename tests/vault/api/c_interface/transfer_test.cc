// Host directory import and export through the C interface: which entries
// a mask and the depth flags choose, a stop through the progress hook, the
// replace-when-newer rule against times set by touch(1), the copy hooks,
// and vault entries whose names are paths, planted below the namespace.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/vault/api/c_interface/c_interface_fixture.h"
#include "vault/api/namespace_frame.h"
#include "vault/api/vault_namespace.h"
#include "vault/objects/directory_index.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_node.h"

namespace corvenna {
namespace c_interface_test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kKeep = 0;
constexpr uint32_t kIfNewer = 1;
constexpr uint32_t kAlways = 2;
constexpr uint32_t kAllDepths = 0x10000;
constexpr uint32_t kSubdirectories = 0x20000;
constexpr uint32_t kItemHook = 0x40000000;
// Larger than one copy buffer (at most 16 MiB), so it takes two pieces.
constexpr size_t kTwoPieces = 17u << 20;

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  return bytes;
}

void WriteVaultFile(VaultContext* context, const std::u16string& path,
                    const std::vector<uint8_t>& bytes) {
  FileHandle* handle = nullptr;
  ASSERT_EQ(VaultApiCreateFile(context, path.c_str(), 1, 1, 0, 0, 1, 0, 0644, 0, 0, 0, nullptr, 0,
                               0, 0, 0, &handle),
            kVaultOk);
  uint32_t done = 0;
  if (!bytes.empty()) {
    EXPECT_EQ(VaultApiWrite(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &done),
              kVaultOk);
  }
  EXPECT_EQ(VaultApiCloseFile(handle), kVaultOk);
}

std::vector<uint8_t> ReadVaultFile(VaultContext* context, const std::u16string& path) {
  FileHandle* handle = nullptr;
  EXPECT_EQ(VaultApiOpenFile(context, path.c_str(), 1, 0, 0, 0, nullptr, 0, 0, &handle), kVaultOk);
  if (handle == nullptr) return {};
  uint64_t size = 0;
  EXPECT_EQ(VaultApiGetSize(handle, &size), kVaultOk);
  std::vector<uint8_t> bytes(size);
  uint32_t done = 0;
  if (size > 0) {
    EXPECT_EQ(VaultApiRead(handle, bytes.data(), static_cast<uint32_t>(size), &done), kVaultOk);
  }
  EXPECT_EQ(VaultApiCloseFile(handle), kVaultOk);
  return bytes;
}

// Every path of the vault's tree, directories with a trailing '/'.
std::set<std::string> VaultTree(VaultContext* context) {
  std::set<std::string> paths;
  FindData data{};
  int result = VaultApiFindFirstInDirectory(context, u"/", 2 | 4 | 0x2000, &data);
  while (result == kVaultOk) {
    std::string path(data.full_path, data.full_path + data.full_path_length);
    paths.insert(path + ((data.attributes & kAttrDirectory) != 0 ? "/" : ""));
    result = VaultApiFindNext(context, &data);
  }
  EXPECT_EQ(result, kVaultNoMoreFiles);
  VaultApiFindClose(context, &data);
  return paths;
}

// Every path below a host directory, as VaultTree writes them.
std::set<std::string> HostTree(const std::string& root) {
  std::set<std::string> paths;
  if (!fs::exists(root)) return paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string path = "/" + fs::relative(entry.path(), root).string();
    paths.insert(path + (entry.is_directory() ? "/" : ""));
  }
  return paths;
}

void Touch(const std::string& path, const std::string& date) {
  std::string command = "touch -d '" + date + "' '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

int Import(VaultContext* context, const std::string& host, const std::u16string& directory,
           uint32_t flags, const char16_t* mask = nullptr,
           VaultApiCopyProgressHook progress = nullptr, void* progress_data = nullptr) {
  return VaultApiImport(context, Utf16(host).c_str(), directory.c_str(), mask, flags, 0, nullptr, 0,
                        0, 0, 0, progress_data, progress);
}

int Export(VaultContext* context, const std::u16string& directory, const std::string& host,
           uint32_t flags, VaultApiCopyProgressHook progress = nullptr,
           void* progress_data = nullptr) {
  return VaultApiExport(context, directory.c_str(), Utf16(host).c_str(), nullptr, flags, nullptr, 0,
                        progress_data, progress);
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VaultContext* context = nullptr;
    ASSERT_EQ(Create(scratch_.File("v"), VaultOptions{}, &context), kVaultOk);
    vault_.reset(context);
    fs::create_directory(Host(""));
  }
  VaultContext* context() { return vault_.get(); }
  std::string Host(const std::string& relative) { return scratch_.File("host/" + relative); }
  std::string Out(const std::string& relative) { return scratch_.File("out/" + relative); }
  void HostFile(const std::string& relative, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(Host(relative)).parent_path());
    WriteHostFile(Host(relative), bytes);
  }

  ScratchDir scratch_;
  Vault vault_;
};

// A small tree: files at the top, in a subdirectory and one level deeper.
class ChoiceTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    for (const char* name : {"a.txt", "b.txt", "c.dat", "A.TXT.bak", "sub/d.txt", "sub/deep/e.txt"})
      HostFile(name, Bytes(name));
    fs::create_directories(Host("sub/empty"));
  }
};

TEST_F(ChoiceTest, MaskChoosesTheMatchingFilesOfTheStartDirectoryOnly) {
  struct Case {
    const char16_t* mask;
    std::set<std::string> expected;
  } cases[] = {
      {u"*.txt", {"/a.txt", "/b.txt"}},
      {u"?.dat", {"/c.dat"}},
      // The vault compares names without case: so does its mask.
      {u"*.TXT", {"/a.txt", "/b.txt"}},
      {u"*", {"/a.txt", "/b.txt", "/c.dat", "/A.TXT.bak"}},
      {u"none", {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.mask, test.mask + std::char_traits<char16_t>::length(test.mask)));
    ScratchDir fresh;
    VaultContext* made = nullptr;
    ASSERT_EQ(Create(fresh.File("v"), VaultOptions{}, &made), kVaultOk);
    Vault vault(made);
    ASSERT_EQ(Import(made, Host(""), u"/", kKeep, test.mask), kVaultOk);
    EXPECT_EQ(VaultTree(made), test.expected);
  }
}

TEST_F(ChoiceTest, DepthFlagsChooseTheDirectories) {
  std::set<std::string> top = {"/a.txt", "/b.txt", "/c.dat", "/A.TXT.bak"};
  std::set<std::string> with_subdirectory = top;
  with_subdirectory.insert("/sub/");
  std::set<std::string> everything = HostTree(Host(""));
  struct Case {
    uint32_t flags;
    std::set<std::string> expected;
  } cases[] = {
      {0, top},
      {kSubdirectories, with_subdirectory},
      {kAllDepths, everything},
      {kAllDepths | kSubdirectories, everything},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.flags);
    ScratchDir fresh;
    VaultContext* made = nullptr;
    ASSERT_EQ(Create(fresh.File("v"), VaultOptions{}, &made), kVaultOk);
    Vault vault(made);
    ASSERT_EQ(Import(made, Host(""), u"/in/here/", test.flags), kVaultOk);
    std::set<std::string> expected = {"/in/", "/in/here/"};
    for (const std::string& path : test.expected) expected.insert("/in/here" + path);
    EXPECT_EQ(VaultTree(made), expected);
    fs::remove_all(Out(""));
    ASSERT_EQ(Export(made, u"/in/here", Out(""), test.flags), kVaultOk);
    EXPECT_EQ(HostTree(Out("")), test.expected);
  }
}

// Stops the operation at a chosen call and records every call.
struct ProgressLog {
  explicit ProgressLog(int stop = 0) : stop_at(stop) {}
  int stop_at;
  struct Call {
    int operation;
    uint64_t done;
    uint64_t total;
    int can_stop;
  };
  std::vector<Call> calls;

  static int Hook(void* data, int operation, const char16_t* item, uint64_t done, uint64_t total,
                  int can_stop, uint8_t* stop) {
    auto* log = static_cast<ProgressLog*>(data);
    EXPECT_NE(item, nullptr);
    log->calls.push_back({operation, done, total, can_stop});
    if (static_cast<int>(log->calls.size()) == log->stop_at) *stop = 1;
    return 0;
  }
};

TEST_F(TransferTest, ProgressCountsBytesTowardsTheTotalWithTheCodeOfEachSide) {
  HostFile("big", Pattern(kTwoPieces));
  HostFile("small", Bytes("small"));
  ProgressLog imported;
  ASSERT_EQ(Import(context(), Host(""), u"/", kKeep, nullptr, ProgressLog::Hook, &imported),
            kVaultOk);
  // Two pieces and an item for big, a piece and an item for small.
  ASSERT_EQ(imported.calls.size(), 5u);
  for (const ProgressLog::Call& call : imported.calls) {
    EXPECT_EQ(call.operation, 17);
    EXPECT_EQ(call.total, kTwoPieces + 5);
    EXPECT_EQ(call.can_stop, -1);
  }
  EXPECT_EQ(imported.calls.back().done, kTwoPieces + 5);

  ProgressLog exported;
  ASSERT_EQ(Export(context(), u"/", Out(""), kKeep, ProgressLog::Hook, &exported), kVaultOk);
  ASSERT_EQ(exported.calls.size(), 5u);
  size_t pieces = 0;
  for (const ProgressLog::Call& call : exported.calls) pieces += call.operation == 18 ? 1 : 0;
  EXPECT_EQ(pieces, 3u);
  EXPECT_EQ(exported.calls.back().done, kTwoPieces + 5);
  EXPECT_EQ(ReadHostFile(Out("big")), Pattern(kTwoPieces));
}

// Every file present is whole: a stopped copy leaves no part of a file.
void ExpectOnlyWholeFiles(const std::set<std::string>& present,
                          const std::vector<std::pair<std::string, std::vector<uint8_t>>>& sources,
                          const std::function<std::vector<uint8_t>(const std::string&)>& read) {
  size_t missing = 0;
  for (const auto& [name, bytes] : sources) {
    if (present.count("/" + name) == 0) {
      ++missing;
      continue;
    }
    EXPECT_EQ(read(name) == bytes, true) << name << " is not whole";
  }
  EXPECT_GT(missing, 0u);
}

TEST_F(TransferTest, StopAtTheThirdProgressCallLeavesNoPartialFileOnEitherSide) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> sources = {
      {"big", Pattern(kTwoPieces)}, {"small", Bytes("small")}, {"other", Pattern(kTwoPieces + 1)}};
  for (const auto& [name, bytes] : sources) HostFile(name, bytes);
  ProgressLog stopping(3);
  EXPECT_EQ(Import(context(), Host(""), u"/", kKeep, nullptr, ProgressLog::Hook, &stopping),
            kVaultInterrupted);
  EXPECT_EQ(stopping.calls.size(), 3u);
  ExpectOnlyWholeFiles(VaultTree(context()), sources, [&](const std::string& name) {
    return ReadVaultFile(context(), Utf16("/" + name));
  });

  ASSERT_EQ(Import(context(), Host(""), u"/", kKeep), kVaultOk);
  ProgressLog stopping_export(3);
  EXPECT_EQ(Export(context(), u"/", Out(""), kKeep, ProgressLog::Hook, &stopping_export),
            kVaultInterrupted);
  EXPECT_EQ(stopping_export.calls.size(), 3u);
  ExpectOnlyWholeFiles(HostTree(Out("")), sources,
                       [&](const std::string& name) { return ReadHostFile(Out(name)); });
}

TEST_F(TransferTest, ReplaceWhenNewerComparesModificationTimes) {
  HostFile("f", Bytes("first"));
  ASSERT_EQ(Import(context(), Host(""), u"/", kKeep), kVaultOk);

  // Import: the vault's copy is from now.
  struct Case {
    uint32_t flags;
    const char* date;
    const char* expected;
  } imports[] = {
      {kIfNewer, "2001-01-01 00:00", "first"},  // older source: kept
      {kKeep, "2099-01-01 00:00", "first"},     // newer source, but keep
      {kIfNewer, "2099-01-01 00:00", "second"},
      {kAlways, "2001-01-01 00:00", "third"},
  };
  const char* texts[] = {"second", "second", "second", "third"};
  for (size_t i = 0; i < std::size(imports); ++i) {
    SCOPED_TRACE(i);
    WriteHostFile(Host("f"), Bytes(texts[i]));
    Touch(Host("f"), imports[i].date);
    ASSERT_EQ(Import(context(), Host(""), u"/", imports[i].flags), kVaultOk);
    EXPECT_EQ(ReadVaultFile(context(), u"/f"), Bytes(imports[i].expected));
  }

  // Export: the host file's time decides against the vault file's.
  ASSERT_EQ(Export(context(), u"/", Out(""), kKeep), kVaultOk);
  WriteHostFile(Out("f"), Bytes("host"));
  Touch(Out("f"), "2099-01-01 00:00");
  ASSERT_EQ(Export(context(), u"/", Out(""), kIfNewer), kVaultOk);
  EXPECT_EQ(ReadHostFile(Out("f")), Bytes("host"));
  Touch(Out("f"), "2001-01-01 00:00");
  ASSERT_EQ(Export(context(), u"/", Out(""), kIfNewer), kVaultOk);
  EXPECT_EQ(ReadHostFile(Out("f")), Bytes("third"));
}

// Records the item hook's calls; skips one name, offers changed bits.
struct HookLog {
  explicit HookLog(std::u16string skipped) : skip(std::move(skipped)) {}
  std::u16string skip;
  std::vector<std::u16string> before;
  std::vector<std::pair<std::u16string, int>> after;

  static int Before(void* data, const char16_t* source, const char16_t* target,
                    uint32_t* attributes, uint32_t* permissions, uint32_t, uint32_t, uint64_t,
                    uint64_t, uint8_t exists, uint8_t* skip) {
    auto* log = static_cast<HookLog*>(data);
    std::u16string path = target;
    log->before.push_back(path + (exists != 0 ? u" exists" : u""));
    (void)source;
    // Neither the type bits nor the mode may change through the hook.
    *attributes = (*attributes ^ kAttrDirectory ^ kAttrFile) | 0x100;
    *permissions = 0;
    if (path.size() >= log->skip.size() &&
        path.compare(path.size() - log->skip.size(), log->skip.size(), log->skip) == 0)
      *skip = 1;
    return 0;
  }
  static int After(void* data, const char16_t*, const char16_t* target, int outcome, uint32_t,
                   uint64_t, uint32_t) {
    static_cast<HookLog*>(data)->after.emplace_back(target, outcome);
    return 0;
  }
};

TEST_F(TransferTest, ItemHookSkipsASubtreeAndChangesOnlyTheBitsItMay) {
  HostFile("keep/f", Bytes("f"));
  HostFile("skipped/g", Bytes("g"));
  HostFile("skipped/deeper/h", Bytes("h"));
  chmod(Host("keep/f").c_str(), 0640);
  HookLog log(u"/skipped");
  ASSERT_EQ(VaultApiSetCopyHooks(context(), &log, HookLog::Before, HookLog::After), kVaultOk);
  ASSERT_EQ(Import(context(), Host(""), u"/", kAllDepths | kItemHook), kVaultOk);
  EXPECT_EQ(VaultTree(context()), (std::set<std::string>{"/keep/", "/keep/f"}));
  FindData data{};
  ASSERT_EQ(VaultApiGetFileInfo(context(), u"/keep/f", 0, 4, &data), kVaultOk);
  EXPECT_EQ(data.attributes & (kAttrFile | kAttrDirectory), kAttrFile);
  EXPECT_EQ(data.permissions & 0777, 0640u);
  EXPECT_NE(data.attributes & 0x100, 0u);
  VaultApiFindClose(context(), &data);
  // Nothing below the skipped directory reaches the hook.
  std::sort(log.before.begin(), log.before.end());
  EXPECT_EQ(log.before, (std::vector<std::u16string>{u"/keep", u"/keep/f", u"/skipped"}));
  EXPECT_EQ(log.after.size(), 3u);

  // Without the flag the item hook stays silent; the after hook still runs.
  log = HookLog(u"/none");
  ASSERT_EQ(Import(context(), Host(""), u"/", kAllDepths), kVaultOk);
  EXPECT_TRUE(log.before.empty());
  EXPECT_EQ(log.after.size(), 6u);
}

// Creates an entry below the namespace's name checks, as a damaged or
// crafted vault may hold it.
int Plant(VaultContext* context, const std::u16string& directory, const std::u16string& name,
          uint32_t attributes) {
  return NamespaceChange(context, [&](Transaction* transaction) -> int {
    ResolvedPath parent;
    int result = VaultResolvePath(context, transaction, directory.c_str(), {}, &parent);
    if (result != kVaultOk) return result;
    ObjectNode* child = nullptr;
    bool created = false;
    uint32_t type = (attributes & kAttrDirectory) != 0 ? 0x41ED : 0x81A4;
    {
      ObjectLockGuard guard(parent.node);
      result =
          DirCreateEntry(parent.node, transaction, name.data(), static_cast<uint32_t>(name.size()),
                         attributes, type, 0, 0, 0, &child, &created);
    }
    if (child != nullptr) ObjectRelease(child, 0, nullptr);
    ResolvedPathRelease(&parent);
    return result;
  });
}

TEST_F(TransferTest, VaultNamesThatArePathsEndTheExportBeforeAnythingIsWritten) {
  struct Case {
    std::u16string directory;
    std::u16string name;
    uint32_t attributes;
  } cases[] = {
      {u"", u"..", kAttrFile},
      {u"", u"..", kAttrDirectory},
      {u"sub", u"..", kAttrFile},
      {u"", u"x\\..\\..\\y", kAttrFile},
      {u"sub", u"x\\..\\..\\y", kAttrDirectory},
      {u"", u".", kAttrFile},
      {u"sub", u"a/b", kAttrFile},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.name.begin(), test.name.end()));
    ScratchDir fresh;
    VaultContext* made = nullptr;
    ASSERT_EQ(Create(fresh.File("v"), VaultOptions{}, &made), kVaultOk);
    Vault vault(made);
    WriteVaultFile(made, u"/plain", Bytes("plain"));
    ASSERT_EQ(VaultApiCreateDirectory(made, u"/sub", 0, 0755, 0, 0), kVaultOk);
    WriteVaultFile(made, u"/sub/inner", Bytes("inner"));
    ASSERT_EQ(Plant(made, test.directory, test.name, test.attributes), kVaultOk);
    std::string out = fresh.File("deep/out");
    EXPECT_EQ(Export(made, u"/", out, kAllDepths | kAlways), kVaultInvalidFileName);
    EXPECT_FALSE(fs::exists(fresh.File("deep")));
    EXPECT_FALSE(fs::exists(fresh.File("y")));
  }
}

}  // namespace
}  // namespace c_interface_test
}  // namespace corvenna
