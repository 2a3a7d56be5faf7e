// The power-cut matrix on file operations over CrashStorage: random
// writes (over committed blocks and past the end), size and allocation
// changes, zeroed ranges, compression changes, deletes and creates on a
// few files of the object-test vault, each step committed by a flush or a
// transaction of its own. Every image a cut between two acknowledged
// commits can leave mounts (journal recovery included) with every file as
// one of the two models: its stored data records those of the old or the
// new one, its bytes that model's, every page walked and nothing leaked.
//
// The page size of every test here comes from CORVENNA_FILE_CRASH_PAGE_SIZE
// (512 unless set). VAULT_TEST_SEED picks the run (and the sampled crash
// images), VAULT_TEST_ITERATIONS the commits after the first fill (12
// unless set). About CORVENNA_FILE_CRASH_CUTS cuts are checked (150 unless
// set; 0 for all), and about CORVENNA_FILE_CRASH_IMAGES images of each (16;
// 0 for all); CORVENNA_CRASH_SAMPLES sets the images a cut with too many to
// enumerate samples (40 here unless set).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/model_seed.h"
#include "tests/vault/objects/streams/stream_files.h"
#include "tests/vault/support/torn_pages.h"
#include "vault/objects/file_handle.h"

namespace corvenna {
namespace streams_test {
namespace {

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != 0 ? std::strtoull(text, nullptr, 0) : fallback;
}

uint32_t MatrixPageSize() {
  return static_cast<uint32_t>(EnvNumber("CORVENNA_FILE_CRASH_PAGE_SIZE", 512));
}

// What a file is after a commit: its bytes and its stored data records.
struct FileState {
  std::vector<uint8_t> bytes;
  DataStreamRecord record{};
  uint32_t mode = kStreamEmpty;
  uint8_t method = kCompressionNone;
};

bool SameRecords(const FileState& a, const FileState& b) {
  const DataStreamRecord& x = a.record;
  const DataStreamRecord& y = b.record;
  return a.mode == b.mode && a.method == b.method && x.logical_size == y.logical_size &&
         x.allocated_blocks == y.allocated_blocks && x.stored_blocks == y.stored_blocks &&
         x.inline_length == y.inline_length && x.inline_method == y.inline_method &&
         x.key_id == y.key_id;
}

std::string Describe(const FileState& state) {
  return "size " + std::to_string(state.record.logical_size) + " mode " +
         std::to_string(state.mode) + " allocated " +
         std::to_string(state.record.allocated_blocks) + " stored " +
         std::to_string(state.record.stored_blocks) + " inline " +
         std::to_string(state.record.inline_length) + " method " + std::to_string(state.method);
}

// Every file of the vault by name; a deleted one is absent.
using Snapshot = std::map<std::string, FileState>;

int ReadState(ObjectVault& vault, const std::string& name, FileState* state) {
  StoredRecords stored;
  int result = ReadStoredRecords(vault, name, &stored);
  if (result != kVaultOk) return result;
  state->record = stored.stream;
  state->mode = stored.Mode();
  OpenFile file;
  result = file.Open(vault, name);
  if (result != kVaultOk) return result;
  {
    ObjectLockGuard guard(file.node());
    state->method = file.stream()->compression.method;
  }
  state->bytes.clear();
  uint64_t size = stored.stream.logical_size;
  if (size != 0) result = file.Read(0, static_cast<uint32_t>(size + 1), &state->bytes);
  int closed = file.Close();
  return result != kVaultOk ? result : closed;
}

// Which of the payload-sized blocks of got differ from both models, as
// text ("" when each block is one of theirs).
std::string BlocksOfNeither(const std::vector<uint8_t>& got, const FileState& old_state,
                            const FileState& new_state, uint32_t payload) {
  auto same = [&](const std::vector<uint8_t>& model, size_t start, size_t end) {
    return end <= model.size() &&
           std::equal(got.begin() + start, got.begin() + end, model.begin() + start);
  };
  std::string text;
  for (size_t start = 0; start < got.size(); start += payload) {
    size_t end = std::min(got.size(), start + payload);
    if (!same(old_state.bytes, start, end) && !same(new_state.bytes, start, end))
      text += " " + std::to_string(start / payload);
  }
  return text;
}

// "" when the file in the mounted image is the old or the new model (or,
// where neither has it, is absent): its stored records and its bytes
// those of one of them. A commit lands whole, so blocks of both models
// count as inconsistent too.
std::string CheckFile(ObjectVault& vault, const std::string& name,
                      const std::optional<FileState>& old_state,
                      const std::optional<FileState>& new_state) {
  ObjectNode* node = nullptr;
  int found = vault.Run([&](Transaction* t) { return LookUp(vault, t, name, &node); }, false);
  if (node != nullptr) ObjectRelease(node, 0, nullptr);
  if (found == kVaultFileNotFound) {
    return !old_state || !new_state ? "" : name + " is missing";
  }
  if (found != kVaultOk) return name + ": look-up gave " + std::to_string(found);
  if (!old_state && !new_state) return name + " exists in neither model";
  const FileState& old_model = old_state ? *old_state : *new_state;
  const FileState& new_model = new_state ? *new_state : *old_state;
  FileState got;
  int result = ReadState(vault, name, &got);
  if (result != kVaultOk) return name + ": reading gave " + std::to_string(result);
  for (const FileState* model : {&old_model, &new_model}) {
    if (SameRecords(got, *model) && got.bytes == model->bytes) return "";
  }
  std::string text = name + ": " + Describe(got) + " against old " + Describe(old_model) +
                     ", new " + Describe(new_model);
  if (!SameRecords(got, old_model) && !SameRecords(got, new_model)) return text;
  std::string neither = BlocksOfNeither(got.bytes, old_model, new_model, vault.page_size() - 32);
  if (!neither.empty()) return text + "; blocks of neither model:" + neither;
  return text + "; blocks of both models";
}

std::set<std::string> NamesOf(const Snapshot& a, const Snapshot& b) {
  std::set<std::string> names;
  for (const auto& [name, state] : a) names.insert(name);
  for (const auto& [name, state] : b) names.insert(name);
  return names;
}

std::optional<FileState> StateIn(const Snapshot& snapshot, const std::string& name) {
  auto it = snapshot.find(name);
  if (it == snapshot.end()) return std::nullopt;
  return it->second;
}

std::string CheckImage(const std::vector<uint8_t>& image, uint32_t page_size, uint32_t root_page,
                       const Snapshot& old_files, const Snapshot& new_files) {
  ObjectVault vault(page_size, 1);
  int result = vault.Mount(image, root_page);
  if (result != kVaultOk) return "mount gave " + std::to_string(result);
  walker::Problems problems = vault.Walk();
  if (!problems.empty()) return "walker: " + problems[0];
  for (const std::string& name : NamesOf(old_files, new_files)) {
    std::string problem =
        CheckFile(vault, name, StateIn(old_files, name), StateIn(new_files, name));
    if (!problem.empty()) return problem;
  }
  result = vault.Close();
  return result == kVaultOk ? "" : "close gave " + std::to_string(result);
}

// Counts a crash matrix's images and the inconsistent ones, failing the
// test for each of the first few.
struct MatrixCounts {
  size_t images = 0;
  size_t cuts = 0;
  size_t torn = 0;
  size_t inconsistent = 0;
};

// How much of a matrix to check: about `cuts` of its cuts, evenly spaced
// from a seeded start, and about `images` of each cut's images, evenly
// spaced too (0: every one).
struct MatrixBudget {
  uint64_t seed;
  uint64_t cuts;
  uint64_t images;
};

uint64_t StrideFor(uint64_t count, uint64_t budget) {
  return budget == 0 ? 1 : std::max<uint64_t>(1, (count + budget - 1) / budget);
}

// The matrix over the cuts between the first and the last acknowledged
// commit, with the models before and after each.
MatrixCounts CheckCuts(const CrashStorage& storage, uint32_t page_size, uint32_t root_page,
                       const std::vector<Snapshot>& snapshots, const std::vector<size_t>& acked_at,
                       const MatrixBudget& budget) {
  MatrixCounts counts;
  std::vector<CrashStorage::Record> records = storage.Records();
  uint64_t stride = StrideFor(acked_at.back() - acked_at.front() + 1, budget.cuts);
  for (size_t cut = acked_at.front() + budget.seed % stride;
       cut <= acked_at.back() && counts.inconsistent < 5; cut += stride) {
    ++counts.cuts;
    size_t acked = AcknowledgedAt(acked_at, cut);
    const Snapshot& old_files = snapshots[acked];
    const Snapshot& new_files = snapshots[std::min(acked + 1, snapshots.size() - 1)];
    uint64_t image_stride = StrideFor(storage.CrashImageCountAt(cut), budget.images);
    uint64_t first = (budget.seed + cut) % image_stride;
    std::function<bool(size_t)> select = [&](size_t index) {
      return index % image_stride == first && counts.inconsistent < 5;
    };
    storage.ForEachSelectedCrashImageAt(cut, &select, [&](const CrashImage& image) {
      ++counts.images;
      counts.torn += TornWriteOf(image, records) >= 0 ? 1 : 0;
      std::string problem = CheckImage(image.bytes, page_size, root_page, old_files, new_files);
      if (problem.empty()) return;
      ++counts.inconsistent;
      ADD_FAILURE() << "cut " << cut << " (" << acked << " acknowledged), " << image.description
                    << ": " << problem;
    });
  }
  return counts;
}

// The workload: a few files kept open, each both attached directly and
// through a file handle on the same stream, each commit a handful of
// changes to one of them by either and its flush, or a delete and then a
// create of one. After each acknowledged commit it keeps the models and
// the operation count.
class FileWorkload {
 public:
  FileWorkload(ObjectVault& vault, uint64_t seed) : vault_(vault), random_(seed) {
    payload_ = vault.page_size() - 32;
    max_blocks_ = vault.page_size() <= 512 ? 130 : 12;
  }
  ~FileWorkload() {
    for (auto& [name, handle] : handles_) FileHandleCloseAndFree(handle);
  }

  void Start(size_t files) {
    for (size_t i = 0; i < files; ++i) {
      std::string name = "file" + std::to_string(i);
      ASSERT_NO_FATAL_FAILURE(Create(name, false));
      std::vector<uint8_t> data = Data(static_cast<uint32_t>(1 + Pick(8 * payload_)));
      ASSERT_EQ(open_[name]->Write(0, data), kVaultOk);
      models_[name].bytes = data;
      ASSERT_NO_FATAL_FAILURE(Flush(name, false));
    }
    Acknowledge();
  }

  void Commit() {
    auto it = models_.begin();
    std::advance(it, random_() % models_.size());
    std::string name = it->first;
    if (random_() % 12 == 0) return Recreate(name);
    if (random_() % 12 == 0) {
      bool plain = it->second.method != kCompressionNone;
      ASSERT_EQ(open_[name]->SetCompression(plain ? kCompressionNone : kCompressionZlib, 0,
                                            plain ? 0 : 4),
                kVaultOk);
      it->second.method = plain ? kCompressionNone : kCompressionZlib;
    }
    for (uint64_t op = 0, ops = 1 + random_() % 4; op < ops; ++op) {
      ASSERT_NO_FATAL_FAILURE(Change(name));
    }
    ASSERT_NO_FATAL_FAILURE(Flush(name, true));
  }

  const std::vector<Snapshot>& snapshots() const { return snapshots_; }
  const std::vector<size_t>& acked_at() const { return acked_at_; }

 private:
  uint64_t Pick(uint64_t bound) { return bound == 0 ? 0 : random_() % (bound + 1); }
  uint64_t Limit() const { return uint64_t{max_blocks_} * payload_; }

  void Acknowledge() {
    snapshots_.push_back(models_);
    acked_at_.push_back(vault_.storage().OperationCount());
  }

  // Random bytes or a run of one value, different from commit to commit.
  std::vector<uint8_t> Data(uint32_t length) {
    std::vector<uint8_t> data(length);
    uint8_t value = static_cast<uint8_t>(random_() | 1);
    bool random = random_() % 2 == 0;
    for (uint8_t& byte : data) byte = random ? static_cast<uint8_t>(random_()) : value;
    return data;
  }

  void Grow(const std::string& name, uint64_t size) {
    std::vector<uint8_t>& bytes = models_[name].bytes;
    if (size > bytes.size()) bytes.resize(size, 0);
  }

  void Change(const std::string& name) {
    OpenFile& file = *open_[name];
    FileHandle* handle = random_() % 2 == 0 ? handles_[name] : nullptr;
    std::vector<uint8_t>& bytes = models_[name].bytes;
    uint64_t size = bytes.size();
    uint32_t roll = random_() % 10;
    if (roll < 6) {
      uint64_t offset = Pick(std::min<uint64_t>(Limit() - 1, size + payload_));
      auto length =
          static_cast<uint32_t>(1 + Pick(std::min<uint64_t>(3 * payload_, Limit() - offset) - 1));
      std::vector<uint8_t> data = Data(length);
      uint32_t written = length;
      int result = handle != nullptr ? StreamWriteAt(handle, offset, data.data(), length, &written)
                                     : file.Write(offset, data);
      ASSERT_EQ(result, kVaultOk) << offset << "+" << length;
      ASSERT_EQ(written, length);
      Grow(name, offset + length);
      std::copy(data.begin(), data.end(), bytes.begin() + offset);
    } else if (roll < 8) {
      // Allocation alone keeps a smaller size; below the size it truncates.
      uint64_t target = Pick(Limit());
      bool allocation_only = random_() % 3 == 0;
      int result = handle == nullptr ? file.SetSize(target, allocation_only)
                   : allocation_only ? StreamSetAllocationSize(handle, target)
                                     : StreamSetSize(handle, target);
      ASSERT_EQ(result, kVaultOk) << target;
      if (target < size) bytes.resize(target);
      if (!allocation_only) Grow(name, target);
    } else {
      uint64_t from = Pick(size);
      uint64_t to = from + Pick(3 * payload_);
      ASSERT_EQ(file.Zero(from, to), kVaultOk);
      to = std::min(to, size);
      if (from < to) std::fill(bytes.begin() + from, bytes.begin() + to, 0);
    }
  }

  void Flush(const std::string& name, bool acknowledge) {
    bool by_handle = random_() % 2 == 0;
    ASSERT_EQ(by_handle ? StreamFlush(handles_[name]) : open_[name]->Flush(), kVaultOk);
    if (acknowledge) Acknowledge();
    StoredRecords records;
    ASSERT_EQ(ReadStoredRecords(vault_, name, &records), kVaultOk);
    FileState& model = models_[name];
    ASSERT_EQ(records.stream.logical_size, model.bytes.size()) << name;
    model.record = records.stream;
    model.mode = records.Mode();
    {
      ObjectLockGuard guard(open_[name]->node());
      model.method = open_[name]->stream()->compression.method;
    }
    if (acknowledge) snapshots_.back()[name] = model;
  }

  void Create(const std::string& name, bool acknowledge) {
    ASSERT_EQ(CreateFile(vault_, name), kVaultOk);
    models_[name] = {};
    if (acknowledge) Acknowledge();
    open_[name] = std::make_unique<OpenFile>();
    ASSERT_EQ(open_[name]->Open(vault_, name), kVaultOk);
    ASSERT_EQ(ObjectOpenDataHandle(open_[name]->node(), {1, 1, 0, 0}, {}, &handles_[name]),
              kVaultOk);
  }

  // Two commits: the delete, then the create.
  void Recreate(const std::string& name) {
    ASSERT_EQ(FileHandleCloseAndFree(handles_[name]), kVaultOk);
    handles_.erase(name);
    ASSERT_EQ(open_[name]->Close(), kVaultOk);
    ASSERT_EQ(DeleteFile(vault_, name), kVaultOk);
    models_.erase(name);
    Acknowledge();
    ASSERT_NO_FATAL_FAILURE(Create(name, true));
  }

  ObjectVault& vault_;
  std::mt19937_64 random_;
  uint32_t payload_ = 0;
  uint32_t max_blocks_ = 0;
  Snapshot models_;
  std::map<std::string, std::unique_ptr<OpenFile>> open_;
  std::map<std::string, FileHandle*> handles_;
  std::vector<Snapshot> snapshots_;
  std::vector<size_t> acked_at_;
};

TEST(FileCrash, EveryImageHoldsEachFileAsItWasBeforeOrAfterTheInterruptedCommit) {
  uint32_t page_size = MatrixPageSize();
  ModelRun run = ModelRunFromEnvironment(12);
  setenv("CORVENNA_CRASH_SEED", std::to_string(run.seed).c_str(), 0);
  setenv("CORVENNA_CRASH_SAMPLES", "40", 0);
  MatrixBudget budget{run.seed, EnvNumber("CORVENNA_FILE_CRASH_CUTS", 150),
                      EnvNumber("CORVENNA_FILE_CRASH_IMAGES", 16)};
  std::cout << "file crash matrix: CORVENNA_FILE_CRASH_PAGE_SIZE=" << page_size
            << " CORVENNA_FILE_CRASH_CUTS=" << budget.cuts
            << " CORVENNA_FILE_CRASH_IMAGES=" << budget.images << std::endl;
  ObjectVault vault(page_size, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  FileWorkload workload(vault, run.seed);
  ASSERT_NO_FATAL_FAILURE(workload.Start(3));
  for (uint64_t i = 0; i < run.iterations; ++i) ASSERT_NO_FATAL_FAILURE(workload.Commit());
  const std::vector<size_t>& acked_at = workload.acked_at();
  MatrixCounts counts = CheckCuts(vault.storage(), page_size, vault.root_page(),
                                  workload.snapshots(), acked_at, budget);
  std::cout << "file crash matrix at " << page_size << "-byte pages: " << counts.images
            << " images (" << counts.torn << " with a torn write) over " << counts.cuts << " of "
            << acked_at.back() - acked_at.front() + 1 << " cuts, " << counts.inconsistent
            << " inconsistent" << std::endl;
  EXPECT_GT(counts.images, 0u);
}

// Committed blocks rewritten more than once in one flush, partly zeroed,
// with a block past the end added: every image of every cut holds the file
// as committed or as flushed, never a block's intermediate or torn bytes.
TEST(FileCrash, RewrittenCommittedBlocksLandWhollyOrNotAtAll) {
  const uint32_t page_size = MatrixPageSize();
  const uint32_t payload = page_size - 32;
  ObjectVault vault(page_size, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(CreateFile(vault, "f"), kVaultOk);
  OpenFile file;
  ASSERT_EQ(file.Open(vault, "f"), kVaultOk);
  FileState state;
  state.bytes.assign(5 * payload, 0x11);
  ASSERT_EQ(file.Write(0, state.bytes), kVaultOk);
  ASSERT_EQ(file.Flush(), kVaultOk);
  ASSERT_EQ(ReadState(vault, "f", &state), kVaultOk);
  std::vector<Snapshot> snapshots = {{{"f", state}}};
  std::vector<size_t> acked_at = {vault.storage().OperationCount()};
  for (const auto& [offset, length, value] :
       {std::tuple{payload / 2, payload, 0x22}, std::tuple{payload, 3 * payload / 2, 0x33},
        std::tuple{3 * payload, payload / 3, 0x44}, std::tuple{5 * payload - 7, 20u, 0x55}}) {
    std::vector<uint8_t> data(length, static_cast<uint8_t>(value));
    ASSERT_EQ(file.Write(offset, data), kVaultOk);
    state.bytes.resize(std::max<size_t>(state.bytes.size(), offset + length), 0);
    std::copy(data.begin(), data.end(), state.bytes.begin() + offset);
  }
  ASSERT_EQ(file.Zero(4 * payload + 3, 4 * payload + 100), kVaultOk);
  std::fill(state.bytes.begin() + 4 * payload + 3, state.bytes.begin() + 4 * payload + 100, 0);
  ASSERT_EQ(file.Flush(), kVaultOk);
  acked_at.push_back(vault.storage().OperationCount());
  ASSERT_EQ(ReadState(vault, "f", &state), kVaultOk);
  snapshots.push_back({{"f", state}});
  MatrixCounts counts = CheckCuts(vault.storage(), page_size, vault.root_page(), snapshots,
                                  acked_at, {page_size, 0, 48});
  std::cout << "rewritten blocks at " << page_size << "-byte pages: " << counts.images
            << " images (" << counts.torn << " with a torn write) over " << counts.cuts << " cuts, "
            << counts.inconsistent << " inconsistent" << std::endl;
  if (page_size > CrashStorage::kSectorSize) {
    EXPECT_GT(counts.torn, 0u);
  }
}

}  // namespace
}  // namespace streams_test
}  // namespace corvenna
