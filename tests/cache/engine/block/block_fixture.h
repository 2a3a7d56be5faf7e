// A test cache opened on a scratch location with one cached file whose vault
// directory exists, for the block tests: blocks of 65536 bytes (the storage
// page), data in the vault or (StoreDataInFiles) in host files.
//
// Byte states are compared through the block's own queries: every present
// and every changed byte, the counts, and the bytes read back.
#ifndef CORVENNA_TESTS_CACHE_ENGINE_BLOCK_BLOCK_FIXTURE_H_
#define CORVENNA_TESTS_CACHE_ENGINE_BLOCK_BLOCK_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "tests/cache/support/test_cache.h"

namespace corvenna {
namespace block_test {

using Bytes = std::vector<uint8_t>;
constexpr int kBlockSize = 65536;

// One bit per byte of a block.
struct ByteStates {
  std::vector<bool> present;
  std::vector<bool> changed;
};

inline Bytes Pattern(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random() % 255 + 1);
  return bytes;
}

// What the application writes and what its backend holds, one block each:
// they differ at every byte, so a byte read back tells whose it is.
inline const Bytes& AppData() {
  static const Bytes bytes = Pattern(kBlockSize, 1);
  return bytes;
}
inline const Bytes& RemoteData() {
  static const Bytes bytes = [] {
    Bytes remote = Pattern(kBlockSize, 2);
    for (size_t i = 0; i < remote.size(); ++i) {
      if (remote[i] == AppData()[i]) remote[i] = static_cast<uint8_t>(remote[i] % 255 + 1);
    }
    return remote;
  }();
  return bytes;
}

class BlockFixture {
 public:
  // block_size: the read and write block sizes of the cache.
  explicit BlockFixture(bool data_in_files, int block_size = kBlockSize)
      : cache_(nullptr, [=](CacheObject& cache) {
          // Aligned reads take the block size from the read block size.
          cache.SetReadingCapabilities((CacheObject::kDefaultReadingCapabilities & ~0x800) | 0x200);
          cache.SetReadBlockSize(block_size);
          cache.SetWriteBlockSize(block_size);
          cache.SetStoreDataInFiles(data_in_files);
        }) {
    int result = cache_.Open();
    EXPECT_EQ(result, 0) << "cache open";
    if (result != 0) return;
    EXPECT_EQ(cache_->GetBlockSize(), block_size);
    LiteString id("block-test-file");
    file_ = std::make_unique<CacheFile>(&cache(), &id, int64_t{4} * block_size, 0, 0, 0);
    result = vault().CreateDirectory(file_->GetDirectoryPath(), 1);
    EXPECT_EQ(result, 0) << "file directory";
    ready_ = result == 0;
  }
  ~BlockFixture() {
    file_.reset();
    cache_.Close();
  }
  BlockFixture(const BlockFixture&) = delete;
  BlockFixture& operator=(const BlockFixture&) = delete;

  CacheObject& cache() { return cache_.object(); }
  CacheFile& file() { return *file_; }
  CacheVault& vault() { return *cache_->GetVault(); }
  const std::string& location() const { return cache_.location(); }
  bool ready() const { return ready_; }

  std::unique_ptr<CacheBlock> Create(int64_t position) {
    CacheBlock* block = nullptr;
    EXPECT_EQ(CacheBlock::Create(file_.get(), position, &block), 0);
    return std::unique_ptr<CacheBlock>(block);
  }
  int TryOpen(const char* name, std::unique_ptr<CacheBlock>* out) {
    CacheBlock* block = nullptr;
    int result = CacheBlock::Open(file_.get(), name, &block);
    if (result != 0) {
      EXPECT_EQ(block, nullptr);
    }
    out->reset(block);
    return result;
  }
  // Loads the block saved under the name, failing the test on an error.
  std::unique_ptr<CacheBlock> Open(const char* name) {
    std::unique_ptr<CacheBlock> block;
    EXPECT_EQ(TryOpen(name, &block), 0) << name;
    return block;
  }

  bool VaultExists(const std::string& path) {
    int exists = 0;
    EXPECT_EQ(vault().FileExists(path.c_str(), exists), 0) << path;
    return exists != 0;
  }
  // A vault file or stream; empty when missing.
  Bytes VaultBytes(const std::string& path) {
    if (!VaultExists(path)) return {};
    Stream* stream = nullptr;
    EXPECT_EQ(vault().OpenFile(path.c_str(), 2, 1, 0, nullptr, stream), 0) << path;
    if (stream == nullptr) return {};
    Bytes bytes(static_cast<size_t>(std::max<int64_t>(stream->GetLength(), 0)));
    int done = 0;
    if (!bytes.empty()) {
      EXPECT_EQ(stream->Read(std::as_writable_bytes(std::span(bytes)), &done), 0);
    }
    bytes.resize(static_cast<size_t>(done));
    stream->Close();
    delete stream;
    return bytes;
  }
  void WriteVault(const std::string& path, const Bytes& bytes) {
    Stream* stream = nullptr;
    ASSERT_EQ(vault().OpenFile(path.c_str(), 1, 0, 1, nullptr, stream), 0) << path;
    int done = 0;
    if (!bytes.empty()) {
      EXPECT_EQ(stream->Write(std::as_bytes(std::span(bytes)), &done), 0);
    }
    EXPECT_EQ(stream->Close(), 0);
    delete stream;
  }
  // Where StoreDataInFiles keeps the block's bytes.
  std::string DataFilePath(const CacheBlock& block) const {
    return cache_.location() + "/" + file_->GetDirectoryPath() + "/" + block.GetName();
  }

 private:
  TestCache cache_;
  std::unique_ptr<CacheFile> file_;
  bool ready_ = false;
};

// One bit per byte of a block, set over the ranges [start, end).
inline std::vector<bool> Bits(std::initializer_list<std::pair<int, int>> ranges,
                              int size = kBlockSize) {
  std::vector<bool> bits(size);
  for (auto [start, end] : ranges) {
    for (int i = start; i < end; ++i) bits[i] = true;
  }
  return bits;
}

// Writes bytes [offset, offset + count) of the block from the same bytes of
// the pattern.
inline int WriteRange(CacheBlock& block, int64_t offset, int count, bool changed,
                      const Bytes& pattern) {
  int written = 0;
  auto data = reinterpret_cast<const char*>(pattern.data());
  int result = block.Write(block.GetStart() + offset, data, static_cast<int>(pattern.size()),
                           static_cast<int>(offset), count, changed, &written);
  if (result == 0) {
    EXPECT_EQ(written, count);
  }
  return result;
}

// Every present and every changed byte, from the block's range queries.
inline ByteStates StatesOf(CacheBlock& block) {
  ByteStates states{std::vector<bool>(block.GetSize()), std::vector<bool>(block.GetSize())};
  auto mark = [&](std::vector<bool>& bits, auto find) {
    int64_t start = 0;
    int64_t count = 0;
    for (int64_t at = block.GetStart(); (block.*find)(at, &start, &count) == 1;
         at = start + count) {
      EXPECT_GE(start, at);
      EXPECT_GT(count, 0);
      if (count <= 0 || start + count > block.GetEnd() + 1) break;
      for (int64_t i = start; i < start + count; ++i) bits[i - block.GetStart()] = true;
      if (start + count > block.GetEnd()) break;
    }
  };
  mark(states.present, &CacheBlock::FindAvailableRange);
  mark(states.changed, &CacheBlock::FindChangedRange);
  return states;
}

// Reads every present byte; absent ones stay 0.
inline Bytes PresentBytes(CacheBlock& block, const ByteStates& states) {
  Bytes bytes(block.GetSize());
  for (int start = 0; start < block.GetSize();) {
    if (!states.present[start]) {
      ++start;
      continue;
    }
    int end = start;
    while (end < block.GetSize() && states.present[end]) ++end;
    int read = 0;
    EXPECT_EQ(block.Read(block.GetStart() + start, end - start,
                         reinterpret_cast<char*>(bytes.data()), block.GetSize(), start, &read),
              0);
    EXPECT_EQ(read, end - start) << "present run at " << start;
    start = end;
  }
  return bytes;
}

}  // namespace block_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_ENGINE_BLOCK_BLOCK_FIXTURE_H_
