// Check and repair of vaults whose files hold data written through file
// handles: a sound vault with files of every storage mode comes out of a
// repair unchanged, and crash images cut anywhere in a run of file writes
// and flushes reopen, repair and keep every file flushed before the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/model_seed.h"
#include "tests/vault/objects/handles/handle_vault.h"
#include "tests/vault/support/crash_storage.h"
#include "vault/objects/compression_codecs.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_repair.h"

namespace corvenna {
namespace {

using handles_test::HandlePtr;
using handles_test::kReadOnly;
using handles_test::kReadWrite;
using handles_test::OpenHandle;
using handles_test::Pattern;
using handles_test::ReadUpTo;
using handles_test::WriteAll;
using objects_test::BuildTree;
using objects_test::ObjectVault;

constexpr uint32_t kPage = 512;
constexpr uint32_t kPayload = kPage - 32;
constexpr uint8_t kPassword[] = "file secret";
constexpr EncryptionMode kXtsAes256 = 2;

using Image = std::vector<uint8_t>;
using Bytes = std::vector<uint8_t>;
// Every file by name; a missing file has no value.
using Contents = std::map<std::string, std::optional<Bytes>>;

int Repair(Image* image, const std::string& password = "") {
  CrashStorage storage(*image);
  VaultContext* context = nullptr;
  int result = VaultContextCreate(&context, 1, 0, 1, u'/');
  if (result != kVaultOk) return result;
  storage.Install(context);
  result = VaultCheckAndRepair(context, u"vault", 0, 0,
                               reinterpret_cast<const uint8_t*>(password.data()),
                               static_cast<uint32_t>(password.size()), nullptr, nullptr);
  *image = storage.DurableBytes();
  VaultContextFree(context);
  return result;
}

// The image without what a repair writes anew on a sound vault: the
// header's write time, and the checksum and session stamp of each bitmap
// page it rebuilt (boot record, header, then a bitmap page before each
// group).
Image WithoutStamps(Image image) {
  std::fill_n(image.begin() + kPage + kHeaderWriteTime, 8, 0);
  constexpr size_t kFirstBitmapPage = 2;
  constexpr size_t kGroupPages = (kPage - 32) / 2 * 8;
  for (size_t page = kFirstBitmapPage; page < image.size() / kPage; page += kGroupPages + 1)
    std::fill_n(image.begin() + page * kPage, 8, 0);
  return image;
}

StreamPasswords PasswordOf(const std::string& name) {
  StreamPasswords passwords;
  if (name.rfind("secret", 0) == 0) {
    passwords.password = kPassword;
    passwords.length = sizeof(kPassword) - 1;
  }
  return passwords;
}

// The whole file, or the error that stopped its reading; -2 for a file
// that is not there.
int ReadFile(ObjectVault& vault, const std::string& name, Bytes* data) {
  data->clear();
  HandlePtr handle;
  int result = OpenHandle(vault, name, kReadOnly, &handle, PasswordOf(name));
  if (result != kVaultOk) return result;
  uint64_t size = 0;
  result = StreamGetSize(handle.get(), &size);
  if (result == kVaultOk && size != 0)
    result = ReadUpTo(handle.get(), 0, static_cast<uint32_t>(size), data);
  if (result == kVaultOk && data->size() != size) result = kVaultCorrupted;
  int closed = FileHandleClose(handle.get());
  return result != kVaultOk ? result : closed;
}

// What each named file reads; the first error other than a missing file
// in *error.
Contents ReadFiles(ObjectVault& vault, const std::vector<std::string>& names, int* error) {
  Contents contents;
  *error = kVaultOk;
  for (const std::string& name : names) {
    Bytes data;
    int result = ReadFile(vault, name, &data);
    if (result == kVaultOk) {
      contents[name] = std::move(data);
    } else {
      contents[name] = std::nullopt;
      if (result != kVaultFileNotFound && *error == kVaultOk) *error = result;
    }
  }
  return contents;
}

// One change to a file through a handle, flushed before the handle closes.
using Change = std::function<int(FileHandle* handle, Bytes* model)>;

int ChangeFile(ObjectVault& vault, const std::string& name, const Change& change, Bytes* model) {
  HandlePtr handle;
  int result = OpenHandle(vault, name, kReadWrite, &handle, PasswordOf(name));
  if (result == kVaultOk) result = change(handle.get(), model);
  if (result == kVaultOk) result = StreamFlush(handle.get());
  int closed = FileHandleClose(handle.get());
  return result != kVaultOk ? result : closed;
}

Change WriteAt(uint64_t offset, Bytes data) {
  return [offset, data](FileHandle* handle, Bytes* model) {
    if (model->size() < offset + data.size()) model->resize(offset + data.size(), 0);
    std::copy(data.begin(), data.end(), model->begin() + static_cast<ptrdiff_t>(offset));
    return WriteAll(handle, offset, data);
  };
}

Change SetSize(uint64_t size) {
  return [size](FileHandle* handle, Bytes* model) {
    model->resize(size, 0);
    return StreamSetSize(handle, size);
  };
}

Change Compress(uint8_t blocks) {
  return [blocks](FileHandle* handle, Bytes*) {
    return StreamSetCompression(handle, kCompressionZlib, 6, blocks);
  };
}

Change Encrypt() {
  return [](FileHandle* handle, Bytes*) {
    return StreamSetEncryption(handle, kXtsAes256, kPassword, sizeof(kPassword) - 1);
  };
}

// Runs of bytes that compress, with a little noise.
Bytes Compressible(size_t size, uint32_t seed) {
  Bytes data = Pattern(size, seed);
  for (size_t i = 0; i < size; ++i) data[i] = i % 97 == 0 ? data[i] : static_cast<uint8_t>(i / 700);
  return data;
}

struct Step {
  std::string file;
  Change change;
};

// Files of every storage mode: empty, inline, paged with no, one and two
// levels above the data, sparse, compressed in clusters, encrypted.
std::vector<Step> EveryKindOfFile() {
  return {
      {"empty", SetSize(0)},
      {"inline", WriteAt(0, Pattern(90, 1))},
      {"single", WriteAt(0, Pattern(kPayload - 10, 7))},
      {"paged", WriteAt(0, Pattern(3 * kPayload + 11, 2))},
      {"indexed", WriteAt(0, Pattern(120 * kPayload, 3))},
      {"sparse", SetSize(300 * kPayload)},
      {"sparse", WriteAt(250 * kPayload + 7, Pattern(2 * kPayload, 4))},
      {"packed", Compress(4)},
      {"packed", WriteAt(0, Compressible(40 * kPayload + 5, 5))},
      {"secret", Encrypt()},
      {"secret", WriteAt(0, Pattern(9 * kPayload + 3, 6))},
  };
}

std::vector<std::string> NamesOf(const std::vector<Step>& steps) {
  std::vector<std::string> names;
  for (const Step& step : steps) {
    if (std::find(names.begin(), names.end(), step.file) == names.end()) names.push_back(step.file);
  }
  return names;
}

// A vault with every kind of file, closed; contents gets what each holds.
void BuildFiles(ObjectVault& vault, const std::vector<Step>& steps, Contents* contents) {
  ASSERT_EQ(vault.Format(), kVaultOk);
  std::vector<std::string> names = NamesOf(steps);
  ASSERT_EQ(BuildTree(vault, names), kVaultOk);
  for (const std::string& name : names) (*contents)[name] = Bytes{};
  for (const Step& step : steps) {
    ASSERT_EQ(ChangeFile(vault, step.file, step.change, &*(*contents)[step.file]), kVaultOk)
        << step.file;
  }
}

// A repair of a sound vault finds every page its files reach: it frees
// none of them, so no page but for its stamps changes, and every file
// reads as written.
TEST(FileRepairTest, EveryStorageModeComesThroughARepairUnchanged) {
  ObjectVault vault(kPage, 1);
  Contents written;
  ASSERT_NO_FATAL_FAILURE(BuildFiles(vault, EveryKindOfFile(), &written));
  ASSERT_EQ(vault.Walk(), walker::Problems{});
  ASSERT_EQ(vault.Close(), kVaultOk);
  Image image = vault.storage().DurableBytes();
  Image repaired = image;
  ASSERT_EQ(Repair(&repaired), kVaultOk);
  ASSERT_EQ(repaired.size(), image.size());
  Image before = WithoutStamps(image);
  Image after = WithoutStamps(repaired);
  std::vector<size_t> changed;
  for (size_t page = 0; page < image.size() / kPage; ++page) {
    if (!std::equal(before.begin() + page * kPage, before.begin() + (page + 1) * kPage,
                    after.begin() + page * kPage))
      changed.push_back(page);
  }
  EXPECT_EQ(changed, std::vector<size_t>{}) << "pages the repair changed";
  ASSERT_EQ(vault.Mount(repaired, vault.root_page()), kVaultOk);
  EXPECT_EQ(vault.Walk(), walker::Problems{});
  int error = kVaultOk;
  EXPECT_TRUE(ReadFiles(vault, NamesOf(EveryKindOfFile()), &error) == written);
  EXPECT_EQ(error, kVaultOk);
}

// A page of one file damaged: its type, owner and content all wrong.
struct FileDamage {
  const char* name;
  const char* file;
  uint8_t type;
  int parent_type;  // -1: any
};

const FileDamage kFileDamages[] = {
    {"HeaderPageOfInlineFile", "inline", kPageTypeRecordChain, kBTreePageType},
    {"SingleDataPage", "single", kPageTypeDataBlock, kPageTypeRecordChain},
    {"DataPageBelowRootLeaf", "paged", kPageTypeDataBlock, kPageTypeBlockMapLeaf},
    {"RootLeaf", "paged", kPageTypeBlockMapLeaf, kPageTypeRecordChain},
    {"DataPageBelowIndex", "indexed", kPageTypeDataBlock, kPageTypeBlockMapLeaf},
    {"LeafBelowIndex", "indexed", kPageTypeBlockMapLeaf, kPageTypeBlockMapIndex},
    {"RootIndex", "indexed", kPageTypeBlockMapIndex, -1},
    {"DataPageOfSparseFile", "sparse", kPageTypeDataBlock, -1},
    {"CompressedClusterPage", "packed", kPageTypeDataBlock, -1},
    {"EncryptedDataPage", "secret", kPageTypeDataBlock, -1},
};

uint8_t TypeOf(const Image& image, uint32_t page) {
  return image[size_t{page} * kPage + kPageTypeOffset] & 15;
}
uint32_t ParentOf(const Image& image, uint32_t page) {
  return LoadLe32(image.data() + size_t{page} * kPage + kPageParentOffset);
}

// The file's header page: the top of the run of record pages above page.
uint32_t HeaderPageAbove(const Image& image, uint32_t page) {
  for (int depth = 0; depth < 16 && page != 0 && page < image.size() / kPage; ++depth) {
    uint32_t parent = ParentOf(image, page);
    bool record = TypeOf(image, page) == kPageTypeRecordChain;
    if (record && (parent == 0 || TypeOf(image, parent) != kPageTypeRecordChain)) return page;
    page = parent;
  }
  return 0;
}

// The first page in use of the type below the file's header page.
uint32_t PageOfFile(ObjectVault& vault, const Image& image, const FileDamage& damage,
                    uint32_t header) {
  for (uint32_t page = 3; page < image.size() / kPage; ++page) {
    if (!vault.IsDataPage(page) || vault.Free(page) || TypeOf(image, page) != damage.type) continue;
    if (damage.parent_type >= 0 && TypeOf(image, ParentOf(image, page)) != damage.parent_type)
      continue;
    if (page == header || HeaderPageAbove(image, page) == header) return page;
  }
  return 0;
}

class FileDamageTest : public ::testing::TestWithParam<FileDamage> {};

// The repair costs the damaged file at most: every other file reads as
// written, the vault walks clean, a second repair changes nothing, and the
// damaged file, if it is still there, reads and deletes without trouble.
TEST_P(FileDamageTest, DamagedPageCostsOnlyItsFile) {
  const FileDamage& damage = GetParam();
  ObjectVault vault(kPage, 1);
  Contents written;
  ASSERT_NO_FATAL_FAILURE(BuildFiles(vault, EveryKindOfFile(), &written));
  ObjectNode* node = handles_test::HoldPath(vault, damage.file);
  ASSERT_NE(node, nullptr);
  uint32_t header = node->Key();
  ObjectRelease(node, 0, nullptr);
  ASSERT_EQ(vault.Close(), kVaultOk);
  Image image = vault.storage().DurableBytes();
  ASSERT_EQ(vault.Mount(image, vault.root_page()), kVaultOk);
  uint32_t victim = PageOfFile(vault, image, damage, header);
  ASSERT_NE(victim, 0u) << "no such page in the fixture";
  ASSERT_EQ(vault.Close(), kVaultOk);
  std::fill_n(image.begin() + size_t{victim} * kPage, kPage, 0x5A);
  ASSERT_EQ(Repair(&image), kVaultOk);
  Image again = image;
  ASSERT_EQ(Repair(&again), kVaultOk);
  EXPECT_TRUE(WithoutStamps(again) == WithoutStamps(image)) << "a second repair changed the vault";
  ASSERT_EQ(vault.Mount(image, vault.root_page()), kVaultOk);
  EXPECT_EQ(vault.Walk(), walker::Problems{});
  int error = kVaultOk;
  Contents after = ReadFiles(vault, NamesOf(EveryKindOfFile()), &error);
  for (const auto& [name, content] : written) {
    if (name == damage.file) continue;
    EXPECT_TRUE(after.at(name) == content) << name << " reads otherwise";
  }
  EXPECT_EQ(error, kVaultOk) << "a read gave more than a missing file";
  if (after.at(damage.file)) {
    EXPECT_EQ(after.at(damage.file)->size(), written.at(damage.file)->size());
  }
  std::u16string wide(damage.file, damage.file + std::strlen(damage.file));
  int deleted = vault.Run([&](Transaction* transaction) {
    ObjectNode* node = nullptr;
    int result =
        DirRemoveEntry(vault.root(), transaction, wide.data(), static_cast<uint32_t>(wide.size()),
                       kDirLookupExactFirst, &node, nullptr, nullptr, 0);
    if (result == kVaultOk) result = ObjectFreeStorage(node, transaction);
    if (node != nullptr) ObjectRelease(node, 0, nullptr);
    return result;
  });
  EXPECT_TRUE(deleted == kVaultOk || (deleted == kVaultFileNotFound && !after.at(damage.file)))
      << "delete gave " << deleted;
  EXPECT_EQ(vault.Walk(), walker::Problems{});
}

INSTANTIATE_TEST_SUITE_P(Pages, FileDamageTest, ::testing::ValuesIn(kFileDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// A run of flushed changes over several files, one at a time: growth from
// inline to paged to indexed, rewrites in place, compressed clusters
// written and extended, truncation and a delete.
struct CrashRun {
  std::vector<std::string> names = {"a", "b", "c", "d"};
  std::vector<Contents> states;  // after each step, the first before any
  std::vector<size_t> acked_at;  // operation count when each step returned
};

void RunSteps(ObjectVault& vault, const std::string& password, CrashRun* run) {
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(BuildTree(vault, run->names), kVaultOk);
  if (!password.empty()) {
    ASSERT_EQ(vault.EncryptPages(kXtsAes256, password), kVaultOk);
  }
  Contents state;
  for (const std::string& name : run->names) state[name] = Bytes{};
  run->states = {state};
  run->acked_at = {vault.storage().OperationCount()};
  std::vector<Step> steps = {
      {"a", WriteAt(0, Pattern(300, 11))},
      {"b", WriteAt(0, Pattern(6 * kPayload, 12))},
      {"a", WriteAt(300, Pattern(5 * kPayload, 13))},
      {"c", Compress(4)},
      {"c", WriteAt(0, Compressible(12 * kPayload, 14))},
      {"b", WriteAt(2 * kPayload + 9, Pattern(110 * kPayload, 15))},
      {"d", WriteAt(0, Pattern(20 * kPayload, 16))},
      {"b", SetSize(2 * kPayload + 40)},
      {"c", WriteAt(12 * kPayload, Compressible(6 * kPayload + 100, 17))},
      {"a", SetSize(0)},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(ChangeFile(vault, step.file, step.change, &*state[step.file]), kVaultOk) << step.file;
    run->states.push_back(state);
    run->acked_at.push_back(vault.storage().OperationCount());
  }
  std::u16string wide = u"d";
  ASSERT_EQ(vault.Run([&](Transaction* transaction) {
    ObjectNode* node = nullptr;
    int result = DirRemoveEntry(vault.root(), transaction, wide.data(), 1, kDirLookupExactFirst,
                                &node, nullptr, nullptr, 0);
    if (result == kVaultOk) result = ObjectFreeStorage(node, transaction);
    if (node != nullptr) ObjectRelease(node, 0, nullptr);
    return result;
  }),
            kVaultOk);
  state["d"] = std::nullopt;
  run->states.push_back(state);
  run->acked_at.push_back(vault.storage().OperationCount());
}

// Whether a file can read so after a crash: as its last flush left it, or
// as the change cut off would leave it, whose writes into the file's own
// blocks may have landed in part: each byte then reads one or the other.
bool LandedInPart(const std::optional<Bytes>& got, const std::optional<Bytes>& before,
                  const std::optional<Bytes>& after) {
  if (got == before || got == after) return true;
  if (!got || !before || !after) return false;
  if (got->size() != before->size() && got->size() != after->size()) return false;
  for (size_t i = 0; i < got->size(); ++i) {
    bool old_byte = i < before->size() && (*got)[i] == (*before)[i];
    bool new_byte = i < after->size() && (*got)[i] == (*after)[i];
    if (!old_byte && !new_byte) return false;
  }
  return true;
}

// Opens crash images and their repairs: a vault whose pages are encrypted
// with the password, when there is one.
struct CrashCheck {
  const CrashRun& run;
  uint32_t root_page;
  std::string password;
  ObjectVault opener{kPage, 1};

  CrashCheck(const CrashRun& crash_run, uint32_t root, std::string pages_password)
      : run(crash_run), root_page(root), password(std::move(pages_password)) {
    if (password.empty()) return;
    EXPECT_EQ(opener.Format(), kVaultOk);
    EXPECT_EQ(opener.EncryptPages(kXtsAes256, password), kVaultOk);  // later opens give it
  }

  // Repairs the image and opens the result; what went wrong, else empty,
  // with what the files read in *contents.
  std::string RepairAndRead(Image bytes, Contents* contents) {
    int result = Repair(&bytes, password);
    if (result != kVaultOk) return "repair gave " + std::to_string(result);
    result = opener.Mount(bytes, root_page);
    if (result != kVaultOk) return "open after the repair gave " + std::to_string(result);
    walker::Problems problems = opener.Walk();
    if (!problems.empty()) return "after the repair: " + problems.front();
    int error = kVaultOk;
    *contents = ReadFiles(opener, run.names, &error);
    if (error != kVaultOk) return "a read after the repair gave " + std::to_string(error);
    return "";
  }

  // What went wrong with one crash image, empty when nothing did. The
  // image is reopened, which replays its journal, closed and repaired; and
  // it is repaired as it is, which must replay the journal too, but only
  // with the password.
  std::string Check(const Image& image, size_t acked) {
    int result = opener.Mount(image, root_page);
    if (result != kVaultOk) return "reopen gave " + std::to_string(result);
    int error = kVaultOk;
    Contents reopened = ReadFiles(opener, run.names, &error);
    if (error != kVaultOk) return "a read after the reopen gave " + std::to_string(error);
    const Contents& after = run.states[std::min(acked + 1, run.states.size() - 1)];
    for (const std::string& name : run.names) {
      if (!LandedInPart(reopened[name], run.states[acked].at(name), after.at(name)))
        return name + " reads neither as last flushed nor as its unfinished change left it";
    }
    result = opener.Close();
    if (result != kVaultOk) return "close gave " + std::to_string(result);
    Contents repaired;
    std::string problem = RepairAndRead(opener.storage().DurableBytes(), &repaired);
    if (!problem.empty()) return "after the reopen, " + problem;
    if (repaired != reopened) return "the repair after the reopen changed what the files read";
    if (!password.empty()) {
      Image refused = image;
      result = Repair(&refused);
      if (result != kVaultInvalidPassword)
        return "repair without the password gave " + std::to_string(result);
      if (refused != image) return "a repair without the password wrote to the vault";
    }
    problem = RepairAndRead(image, &repaired);
    if (!problem.empty()) return "on the crash image, " + problem;
    if (repaired != reopened)
      return "the repair of the crash image kept other files than the reopen";
    return "";
  }
};

struct CrashVault {
  const char* name;
  const char* password;  // of the vault's pages; empty: clear pages
  uint64_t images_per_cut;
  // Only every nth cut and every nth image with a journal to replay: each
  // open and repair of an encrypted vault derives its keys again.
  size_t cut_stride;
};

// The crash left a commit in the journal, which a repair must replay.
bool JournalInUse(const Image& image) {
  for (uint32_t slot = 0; slot < 8; ++slot) {
    if (LoadLe32(image.data() + kPage + kHeaderJournal + 4 * slot) != 0) return true;
  }
  return false;
}

class FileCrashTest : public ::testing::TestWithParam<CrashVault> {};

// Cut at every operation of the run; VAULT_TEST_ITERATIONS sets how many
// of each cut's images are checked, spread over those the storage yields.
// A repair run on the image as the crash left it, before any open, keeps
// just as much.
TEST_P(FileCrashTest, ImagesOfFileWritesKeepEveryFlushedFileThroughReopenAndRepair) {
  ModelRun model = ModelRunFromEnvironment(GetParam().images_per_cut);
  ObjectVault vault(kPage, 1);
  CrashRun run;
  ASSERT_NO_FATAL_FAILURE(RunSteps(vault, GetParam().password, &run));
  CrashCheck check(run, vault.root_page(), GetParam().password);
  size_t checked = 0;
  size_t failures = 0;
  size_t journals = 0;
  for (size_t cut = run.acked_at.front(); cut <= run.acked_at.back() && failures < 3; ++cut) {
    size_t acked = AcknowledgedAt(run.acked_at, cut);
    size_t seen = 0;
    size_t next = 0;
    uint64_t checked_here = 0;
    vault.storage().ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      if (seen++ != next || checked_here >= model.iterations || failures >= 3) return;
      bool journal = JournalInUse(image.bytes) && journals++ % GetParam().cut_stride == 0;
      if (cut % GetParam().cut_stride != 0 && !journal) return;
      next = 2 * next + 1;  // the first, the second, the fourth, ...: ever fewer alike
      ++checked_here;
      ++checked;
      std::string problem = check.Check(image.bytes, acked);
      if (problem.empty()) return;
      ++failures;
      ADD_FAILURE() << "cut " << cut << " (" << acked << " steps returned), " << image.description
                    << ": " << problem;
    });
  }
  std::cout << "File crash images: " << checked << " reopened and repaired over "
            << run.acked_at.back() - run.acked_at.front() + 1 << " cuts, " << failures << " failed"
            << std::endl;
}

const CrashVault kCrashVaults[] = {
    {"ClearPages", "", 4, 1},
    {"EncryptedPages", "vault secret", 1, 16},
};

INSTANTIATE_TEST_SUITE_P(Vaults, FileCrashTest, ::testing::ValuesIn(kCrashVaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvenna
