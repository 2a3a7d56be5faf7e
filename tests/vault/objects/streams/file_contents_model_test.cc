// File contents against a byte vector: random writes, reads, size and
// allocation changes, zeroed ranges, compression changes, flushes, closes
// and reopens of files and of the whole vault, for every compression
// method, file cipher and page size. After each flush the stored data
// records must agree with the model; at the end every file is deleted and
// no page may stay in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/model_seed.h"
#include "tests/vault/objects/streams/stream_files.h"

namespace corvenna {
namespace streams_test {
namespace {

// Runs one random sequence of operations per configuration against real files and an in-memory
// FileModel of each. AllConfigs combines the tables below, and the fixture builds a vault for the
// chosen one. Step picks a file and an operation, applies it to the open handle and then makes the
// same change to the model. CheckRecords compares the stored records after a flush or close and
// brings the model's allocation fields up to date from them. All choices come from one generator,
// so the order of draws decides the whole run.
struct Setting {
  const char* name;
  uint8_t method;
  uint8_t blocks;
};

// The names become parts of test names, so they may hold only letters, digits and underscores.
constexpr Setting kCompressions[] = {
    {"plain", kCompressionNone, 1},     {"zlib2", kCompressionZlib, 2},
    {"zlib16", kCompressionZlib, 16},   {"zlib128", kCompressionZlib, 128},
    {"rle", kCompressionRunLength, 16}, {"hook", kCompressionHooks, 4},
};

// Mode 0 stands for no file encryption: CreateModelFile then skips EncryptFile and Password
// returns an empty string.
struct Cipher {
  const char* name;
  EncryptionMode mode;
};

constexpr Cipher kCiphers[] = {
    {"clear", 0}, {"aes", kAlgorithmXtsAes256}, {"camellia", kAlgorithmXtsCamellia256}};

// The payloads are 32 bytes less: 480, 4064 and 65504.
constexpr uint32_t kPageSizes[] = {512, 4096, 65536};

struct Config {
  Setting compression;
  Cipher cipher;
  uint32_t page_size;
  bool vault_encrypted;  // the vault's own page encryption as well
};

// Every compression, file cipher and page size; a part of them again in a
// vault whose pages are encrypted too.
std::vector<Config> AllConfigs() {
  // Yields 6 * 3 * 3 = 54 configurations, then 2 * 2 * 2 = 8 more with encrypted pages, 62 in all.
  std::vector<Config> configs;
  for (const Setting& compression : kCompressions)
    for (const Cipher& cipher : kCiphers)
      for (uint32_t page_size : kPageSizes)
        configs.push_back({compression, cipher, page_size, false});
  // Picks by index, so reordering the tables changes what is covered: now plain and zlib16, each
  // with clear and aes.
  for (const Setting& compression : {kCompressions[0], kCompressions[2]})
    for (const Cipher& cipher : {kCiphers[0], kCiphers[1]})
      for (uint32_t page_size : {512u, 4096u})
        configs.push_back({compression, cipher, page_size, true});
  return configs;
}

// GoogleTest finds this by argument lookup and uses it to print the parameter when a test fails.
void PrintTo(const Config& config, std::ostream* out) {
  *out << config.compression.name << "_" << config.cipher.name << "_" << config.page_size
       << (config.vault_encrypted ? "_in_encrypted_vault" : "");
}

// Gives names such as zlib16_aes_4096_in_encrypted_vault. Without the suffix the eight extra
// configurations would repeat names, which GoogleTest rejects. The name also goes into the random
// seed, so renaming an entry changes its sequence.
std::string ConfigName(const testing::TestParamInfo<Config>& info) {
  return std::string(info.param.compression.name) + "_" + info.param.cipher.name + "_" +
         std::to_string(info.param.page_size) +
         (info.param.vault_encrypted ? "_in_encrypted_vault" : "");
}

constexpr char kPassword[] = "model password";

// Rounds up: 481 bytes at a payload of 480 need 2 blocks, and 0 bytes need none.
uint64_t Blocks(uint64_t bytes, uint32_t payload) {
  return (bytes + payload - 1) / payload;
}

// What one file should hold. A reserved_blocks of 0 means that the allocation follows from the
// size alone.
struct FileModel {
  std::string name;
  std::vector<uint8_t> bytes;
  uint64_t reserved_blocks = 0;  // an allocation beyond the size, while paged
  bool paged = false;            // the last flush found it in blocks
  bool compressed = false;
  // A rewrite may have passed through the header page, which keeps no
  // reservation: the allocation is then the size's alone.
  bool reservation_uncertain = false;
};

class FileContentsModel : public testing::TestWithParam<Config> {
 protected:
  void SetUp() override {
    const Config& config = GetParam();
    payload_ = config.page_size - 32;
    // Caps a file at 76800, 162560 or 786048 bytes. Only the 160 small blocks reach past a cluster
    // of 128; with larger pages such a cluster stays partly filled.
    max_blocks_ = config.page_size == 512 ? 160 : config.page_size == 4096 ? 40 : 12;
    vault_ = std::make_unique<ObjectVault>(config.page_size, 1);
    // Set before Format so that the hook codec is in place when the vault comes up.
    vault_->SetConfigure(InstallPairCodec);
    ASSERT_EQ(vault_->Format(), kVaultOk);
    if (config.vault_encrypted) {
      ASSERT_EQ(vault_->EncryptPages(kAlgorithmXtsAes256, "vault password"), kVaultOk);
      ASSERT_EQ(vault_->context()->keys.encrypting.algorithm, kAlgorithmXtsAes256);
    }
    // Counted after page encryption is set up, so that pages taken by it are not reported as left
    // behind by the files.
    baseline_pages_ = vault_->UsedPages();
  }

  uint64_t Limit() const { return uint64_t{max_blocks_} * payload_; }

  void CreateModelFile(FileModel* file) {
    const Config& config = GetParam();
    ASSERT_EQ(CreateFile(*vault_, file->name), kVaultOk);
    if (config.cipher.mode != 0) {
      ASSERT_EQ(EncryptFile(*vault_, file->name, config.cipher.mode, kPassword), kVaultOk);
    }
    // Comes after encryption, which is why the call needs the file's password.
    if (config.compression.method != kCompressionNone) {
      ASSERT_EQ(CompressFile(*vault_, file->name, config.compression.method, 0,
                             config.compression.blocks, Password()),
                kVaultOk);
    }
  }

  std::string Password() const { return GetParam().cipher.mode != 0 ? kPassword : ""; }

  // Noise, zeros or alternating runs of 97 bytes, giving data that packs badly, extremely well or
  // in between.
  std::vector<uint8_t> Data(uint32_t length) {
    std::vector<uint8_t> data(length);
    switch (random_() % 3) {
      case 0:
        for (uint8_t& byte : data) byte = static_cast<uint8_t>(random_());
        break;
      case 1:
        break;  // zeros
      default: {
        uint8_t value = static_cast<uint8_t>(random_());
        // Bytes 0 to 96 hold value, 97 to 193 hold 0x5A, and so on; the runs do not line up with
        // block edges.
        for (size_t i = 0; i < data.size(); ++i) data[i] = (i / 97) % 2 == 0 ? value : 0x5A;
      }
    }
    return data;
  }

  // Both ends are included. A bound of 0 returns without using up a draw.
  uint64_t Pick(uint64_t bound) { return bound == 0 ? 0 : random_() % (bound + 1); }

  void Write(OpenFile& open, FileModel* file) {
    uint64_t size = file->bytes.size();
    // May lie up to two payloads past the end, leaving a gap that must read as zeros. Staying
    // below Limit() keeps the length calculation from wrapping: at the last offset one byte is
    // left, Pick(0) is 0 and the length is 1.
    uint64_t offset = Pick(std::min<uint64_t>(Limit() - 1, size + 2 * payload_));
    uint32_t length =
        static_cast<uint32_t>(1 + Pick(std::min<uint64_t>(3 * payload_, Limit() - offset) - 1));
    std::vector<uint8_t> data = Data(length);
    ASSERT_EQ(open.Write(offset, data), kVaultOk) << offset << "+" << length;
    uint64_t end = offset + length;
    // The model has to grow first, as the copy below writes into existing elements.
    if (end > size) Grow(file, end);
    std::copy(data.begin(), data.end(), file->bytes.begin() + offset);
  }

  void Grow(FileModel* file, uint64_t size) {
    file->bytes.resize(size, 0);
    // A reservation counts until the size outgrows it: with 10 blocks of 480, size 4800 keeps it
    // and 4801 drops it.
    if (Blocks(size, payload_) > file->reserved_blocks) file->reserved_blocks = 0;
  }

  void Read(OpenFile& open, const FileModel& file) {
    uint64_t size = file.bytes.size();
    uint64_t offset = Pick(size + 10);
    uint32_t length = static_cast<uint32_t>(1 + Pick(3 * payload_));
    std::vector<uint8_t> got;
    int result = open.Read(offset, length, &got);
    // An offset equal to the size already counts as beyond the end, so reading an empty file
    // always gives this error.
    if (offset >= size) {
      ASSERT_EQ(result, kVaultSeekBeyondEof) << offset;
      return;
    }
    ASSERT_EQ(result, kVaultOk) << offset;
    // A read across the end is shortened: size 1000, offset 900 and length 300 return 100 bytes.
    uint64_t end = std::min<uint64_t>(size, offset + length);
    ASSERT_EQ(got.size(), end - offset);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), file.bytes.begin() + offset))
        << "read at " << offset << " length " << length << " size " << size;
  }

  void SetSize(OpenFile& open, FileModel* file) {
    uint64_t size = Pick(Limit());
    ASSERT_EQ(open.SetSize(size), kVaultOk) << size;
    Resize(file, size);
  }

  // Shrinking gives up the reservation; an unchanged size goes through Grow and keeps it.
  void Resize(FileModel* file, uint64_t size) {
    if (size < file->bytes.size()) {
      file->bytes.resize(size);
      file->reserved_blocks = 0;
    } else {
      Grow(file, size);
    }
    if (size == 0) file->paged = false;
  }

  // Allocation alone: below the size it truncates; at or above it sizes
  // the map of a file in blocks, or of one that must go there.
  void Allocate(OpenFile& open, FileModel* file) {
    uint64_t size = file->bytes.size();
    uint32_t kind = random_() % 3;
    // At least a page beyond the size unless Limit() cuts it off. This target also stands when
    // kind 0 meets an empty file or kind 1 a file not in blocks.
    uint64_t target = std::min(Limit(), size + GetParam().page_size + Pick(Limit()));
    if (kind == 0 && size != 0) target = Pick(size - 1);
    // Asking for exactly the size trims a reservation away.
    if (kind == 1 && file->paged) target = size;
    ASSERT_EQ(open.SetSize(target, true), kVaultOk) << target;
    if (target < size) return Resize(file, target);
    file->paged = target != 0;
    // May equal what the size needs anyway; CheckRecords then resets it to 0.
    file->reserved_blocks = Blocks(target, payload_);
  }

  // Zeroing never extends a file, so the model cuts the range at the size; a range starting at the
  // end changes nothing.
  void Zero(OpenFile& open, FileModel* file) {
    uint64_t size = file->bytes.size();
    uint64_t from = Pick(size);
    uint64_t to = from + Pick(3 * payload_);
    ASSERT_EQ(open.Zero(from, to), kVaultOk);
    to = std::min<uint64_t>(to, size);
    if (from < to) std::fill(file->bytes.begin() + from, file->bytes.begin() + to, 0);
  }

  // Switches between no compression and the configured method.
  void Recompress(OpenFile& open, FileModel* file) {
    const Setting& setting = GetParam().compression;
    // The draw comes first, so it is used up even when no method is configured.
    bool plain = random_() % 2 == 0 || setting.method == kCompressionNone;
    uint8_t method = plain ? uint8_t{kCompressionNone} : setting.method;
    ASSERT_EQ(open.SetCompression(method, 0, plain ? 0 : setting.blocks), kVaultOk);
    file->compressed = !plain;
    if (file->reserved_blocks != 0 && !plain) file->reservation_uncertain = true;
  }

  // Call it right after a flush or close, when the records should match the model. It also updates
  // the model, since the records settle whether the file is in blocks and whether a reservation
  // survived.
  void CheckRecords(FileModel* file) {
    StoredRecords stored;
    ASSERT_EQ(ReadStoredRecords(*vault_, file->name, &stored), kVaultOk);
    uint64_t size = file->bytes.size();
    EXPECT_EQ(stored.stream.logical_size, size) << file->name;
    uint32_t mode = stored.Mode();
    // An empty file that still has a reservation may be in blocks, so its mode is left open.
    if (size == 0 && file->reserved_blocks == 0) {
      EXPECT_EQ(mode, kStreamEmpty);
    }
    // Compressed data may sit inline for a file larger than a page.
    if (size > GetParam().page_size && !file->compressed) {
      EXPECT_EQ(mode, kStreamPaged);
    }
    if (mode == kStreamInline) {
      EXPECT_EQ(stored.stream.allocated_blocks, 0u);
      EXPECT_LE(stored.stream.inline_length, GetParam().page_size);
      if (!file->compressed) {
        EXPECT_LE(size, GetParam().page_size);
      }
      EXPECT_GE(stored.inline_data.size(), stored.stream.inline_length);
      file->reserved_blocks = 0;
    }
    if (mode == kStreamPaged) {
      // With 1000 bytes at a payload of 480 and 8 reserved blocks, this is max(3, 8) = 8.
      uint64_t expected = std::max(Blocks(size, payload_), file->reserved_blocks);
      // While the reservation is uncertain, either 8 or 3 would be accepted here.
      if (file->reservation_uncertain && stored.stream.allocated_blocks == Blocks(size, payload_))
        expected = Blocks(size, payload_);
      EXPECT_EQ(stored.stream.allocated_blocks, expected) << file->name << " size " << size;
      if (expected == Blocks(size, payload_)) file->reserved_blocks = 0;
      EXPECT_LE(stored.stream.stored_blocks, stored.stream.allocated_blocks);
      EXPECT_EQ(stored.stream.inline_length, 0u);
    }
    // Allocate relies on this to decide whether it may ask for exactly the size.
    file->paged = mode == kStreamPaged;
    file->reservation_uncertain = false;
  }

  void ReadAll(OpenFile& open, const FileModel& file) {
    // Reading at offset 0 of an empty file returns kVaultSeekBeyondEof, not an empty result.
    if (file.bytes.empty()) return;
    std::vector<uint8_t> got;
    ASSERT_EQ(open.Read(0, static_cast<uint32_t>(file.bytes.size()), &got), kVaultOk);
    ASSERT_TRUE(got == file.bytes) << file.name;
  }

  void Step(std::vector<OpenFile>& open, std::vector<FileModel>& files) {
    size_t which = random_() % files.size();
    OpenFile& handle = open[which];
    FileModel& file = files[which];
    // Out of 100: 30 writes, 20 reads, 8 size changes, 5 allocations, 7 zeroed ranges, 2
    // compression changes, 13 flushes, 10 file reopens and 5 vault reopens.
    uint32_t roll = random_() % 100;
    if (roll < 30) return Write(handle, &file);
    if (roll < 50) return Read(handle, file);
    if (roll < 58) return SetSize(handle, &file);
    if (roll < 63) return Allocate(handle, &file);
    if (roll < 70) return Zero(handle, &file);
    if (roll < 72) return Recompress(handle, &file);
    if (roll < 85) {
      ASSERT_EQ(handle.Flush(), kVaultOk);
      return CheckRecords(&file);
    }
    if (roll < 95) {
      ASSERT_EQ(handle.Close(), kVaultOk);
      CheckRecords(&file);
      ASSERT_EQ(handle.Open(*vault_, file.name, Password()), kVaultOk);
      return ReadAll(handle, file);
    }
    // All handles are closed before the vault reopens, and the chosen file plays no part in this
    // branch.
    for (size_t i = 0; i < files.size(); ++i) {
      ASSERT_EQ(open[i].Close(), kVaultOk);
      CheckRecords(&files[i]);
    }
    ASSERT_EQ(vault_->Reopen(), kVaultOk);
    for (size_t i = 0; i < files.size(); ++i) {
      ASSERT_EQ(open[i].Open(*vault_, files[i].name, Password()), kVaultOk);
      ReadAll(open[i], files[i]);
    }
  }

  std::unique_ptr<ObjectVault> vault_;
  std::mt19937_64 random_;
  uint32_t payload_ = 0;
  uint32_t max_blocks_ = 0;
  uint32_t baseline_pages_ = 0;
};

TEST_P(FileContentsModel, MatchesTheModelAndLeavesNoPageBehind) {
  const size_t configs = AllConfigs().size();
  ModelRun run = ModelRunFromEnvironment(configs * 120);
  // Mixing in the name gives configurations different sequences from one seed. The index 0 is a
  // filler that ConfigName does not read. std::hash depends on the standard library, so a seed may
  // not repeat a run elsewhere.
  random_.seed(run.seed ^ std::hash<std::string>{}(ConfigName({GetParam(), 0})));
  // Iterations are shared out: 7440 over 62 configurations make 120 steps, and a small total still
  // gives 20.
  uint64_t steps = std::max<uint64_t>(20, run.iterations / configs);

  std::vector<FileModel> files(2);
  std::vector<OpenFile> open(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].name = "file" + std::to_string(i);
    files[i].compressed = GetParam().compression.method != kCompressionNone;
    CreateModelFile(&files[i]);
    ASSERT_EQ(open[i].Open(*vault_, files[i].name, Password()), kVaultOk);
  }
  for (uint64_t step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    Step(open, files);
    // An ASSERT in a helper returns from that helper alone, so the loop has to stop here. After
    // any failure the model may differ from the file, and later errors would mislead.
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    ReadAll(open[i], files[i]);
    ASSERT_EQ(open[i].Close(), kVaultOk);
    CheckRecords(&files[i]);
    ASSERT_EQ(DeleteFile(*vault_, files[i].name), kVaultOk);
  }
  EXPECT_TRUE(vault_->Walk().empty());
  // With both files deleted, the count must be back at the value taken in SetUp.
  EXPECT_EQ(vault_->UsedPages(), baseline_pages_);
}

INSTANTIATE_TEST_SUITE_P(Settings, FileContentsModel, testing::ValuesIn(AllConfigs()), ConfigName);

}  // namespace
}  // namespace streams_test
}  // namespace corvenna
