// The vault as the cache uses it for its storage: a CacheVault with
// 65536-byte pages, '/' as separator and 16-unit inline names, created by
// an open of mode 1; numbered tags on the root, one directory per cached
// file, block files named by 16 hex digits with their ":available" and
// ":changed" streams, and the two searches the cache enumerates with. A
// close with streams open, a reopen that finds everything, and an
// encrypted storage that refuses a wrong key and repairs with the right one.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/vault/api/component/methods/methods_fixture.h"

namespace corvenna {
namespace methods_test {
namespace {

constexpr int kBlock = 65536;
constexpr int kFiles = 3;
constexpr int kBlocksPerFile = 3;
constexpr uint32_t kEngineCacheBytes = 16 * 1024 * 1024;

std::string BlockName(int block) {
  char name[17];
  snprintf(name, sizeof name, "%016" PRIX64, static_cast<uint64_t>(block) * kBlock);
  return name;
}

std::string FileDirectory(int file) {
  return "/file" + std::to_string(file);
}

std::string BlockPath(int file, int block) {
  return FileDirectory(file) + "/" + BlockName(block);
}

uint32_t Seed(int file, int block, int part) {
  return static_cast<uint32_t>(file * 100 + block * 10 + part);
}

// The cache's settings for its storage vault.
int ConfigureAsCache(CacheVault* vault, const std::string& path) {
  if (int result = vault->SetFileName(path.c_str())) return result;
  if (int result = vault->SetPageSize(kBlock)) return result;
  if (int result = vault->SetPathSeparator('/')) return result;
  const char* answer = nullptr;
  return vault->Config("MaxNonPagedNameLength=16", answer);
}

// The names a search lists, from FindFirst to its end.
std::set<std::string> Listed(VaultObject* vault, const std::string& pattern, int mask) {
  std::set<std::string> names;
  int64_t handle = -1;
  EXPECT_EQ(vault->FindFirst(pattern.c_str(), mask, 0, handle), 0) << pattern;
  if (handle < 0) return names;
  for (int found = 1; found != 0;) {
    const char* name = nullptr;
    EXPECT_EQ(vault->GetFoundName(handle, name), 0);
    names.insert(name);
    EXPECT_EQ(vault->FindNext(handle, found), 0);
  }
  EXPECT_EQ(vault->FindClose(handle), 0);
  return names;
}

StreamPtr OpenBlockStream(VaultObject* vault, const std::string& path) {
  Stream* stream = nullptr;
  EXPECT_EQ(vault->OpenFile(path.c_str(), 3, 1, 1, nullptr, stream), 0) << path;
  return StreamPtr(stream);
}

class CacheStorageTest : public testing::Test {
 protected:
  std::string StoragePath() const { return scratch_.File("cache.vault"); }

  // Tags on the root, then every block and both masks of every file, left
  // open.
  void Fill(CacheVault* vault, std::vector<StreamPtr>* streams) {
    for (int id = 0x8000; id <= 0x8002; ++id) {
      int64_t value = id * 3;
      ASSERT_EQ(vault->SetFileTag("\\", id, &value, sizeof value), 0);
    }
    for (int file = 0; file < kFiles; ++file) {
      ASSERT_EQ(vault->CreateDirectory(FileDirectory(file).c_str(), 0), 0);
      for (int block = 0; block < kBlocksPerFile; ++block) {
        std::string path = BlockPath(file, block);
        const std::string parts[] = {path, path + ":available", path + ":changed"};
        for (int part = 0; part < 3; ++part) {
          streams->push_back(OpenBlockStream(vault, parts[part]));
          size_t bytes = part == 0 ? kBlock : 64;
          WriteAll(streams->back().get(), Bytes(bytes, Seed(file, block, part)));
        }
      }
    }
  }

  void ExpectFilled(CacheVault* vault) {
    for (int id = 0x8000; id <= 0x8002; ++id) {
      char* data = nullptr;
      int size = 0;
      ASSERT_EQ(vault->GetFileTag("\\", id, data, size), 0);
      ASSERT_EQ(size, 8);
      int64_t value = 0;
      memcpy(&value, data, sizeof value);
      EXPECT_EQ(value, id * 3);
    }
    std::set<std::string> directories;
    for (int file = 0; file < kFiles; ++file) directories.insert(FileDirectory(file).substr(1));
    EXPECT_EQ(Listed(vault, "/*", 2), directories);
    for (int file = 0; file < kFiles; ++file) {
      std::set<std::string> blocks;
      for (int block = 0; block < kBlocksPerFile; ++block) blocks.insert(BlockName(block));
      EXPECT_EQ(Listed(vault, FileDirectory(file) + "/*", 1), blocks);
      for (int block = 0; block < kBlocksPerFile; ++block) {
        std::string path = BlockPath(file, block);
        const std::string parts[] = {path, path + ":available", path + ":changed"};
        for (int part = 0; part < 3; ++part) {
          StreamPtr stream = OpenBlockStream(vault, parts[part]);
          size_t bytes = part == 0 ? kBlock : 64;
          EXPECT_TRUE(ReadAll(stream.get()) == Bytes(bytes, Seed(file, block, part)))
              << parts[part];
        }
      }
    }
  }

  ScratchDir scratch_;
};

TEST_F(CacheStorageTest, EverythingStoredIsFoundAfterAReopen) {
  CacheVault vault(nullptr);
  ASSERT_EQ(ConfigureAsCache(&vault, StoragePath()), 0);
  ASSERT_EQ(vault.Open(1, 1), 0);
  uint32_t cache_bytes = 0;
  ASSERT_EQ(VaultApiGetCacheSize(vault.GetContext(), &cache_bytes), 0);
  EXPECT_EQ(cache_bytes, kEngineCacheBytes);
  EXPECT_EQ(vault.GetMaxNonPagedNameLength(), 16);
  std::vector<StreamPtr> streams;
  Fill(&vault, &streams);
  ASSERT_FALSE(HasFatalFailure());

  ASSERT_EQ(vault.Close(0), 0);
  for (StreamPtr& stream : streams) {
    int done = 0;
    std::vector<std::byte> buffer(4);
    EXPECT_EQ(stream->Read(buffer, &done), kVaultFileClosedUnexpectedly);
  }
  streams.clear();
  EXPECT_EQ(vault.CountStreams(), 0);

  ASSERT_EQ(vault.Open(2, 1), 0);
  ASSERT_EQ(VaultApiGetCacheSize(vault.GetContext(), &cache_bytes), 0);
  EXPECT_EQ(cache_bytes, kEngineCacheBytes);
  ExpectFilled(&vault);
}

TEST_F(CacheStorageTest, AnEncryptedStorageWantsItsKeyAndRepairsWithIt) {
  {
    CacheVault vault(nullptr);
    ASSERT_EQ(ConfigureAsCache(&vault, StoragePath()), 0);
    ASSERT_EQ(vault.SetEncryptionMode(2), 0);
    ASSERT_EQ(vault.SetPassword("cache key"), 0);
    ASSERT_EQ(vault.Open(1, 1), 0);
    EXPECT_EQ(vault.GetEncryptionMode() & 0x1F, 2);
    std::vector<StreamPtr> streams;
    Fill(&vault, &streams);
    ASSERT_FALSE(HasFatalFailure());
  }
  CacheVault vault(nullptr);
  ASSERT_EQ(ConfigureAsCache(&vault, StoragePath()), 0);
  ASSERT_EQ(vault.SetPassword("wrong key"), 0);
  EXPECT_EQ(vault.Open(2, 1), kVaultInvalidPassword);
  EXPECT_STREQ(vault.GetLastError(), "Invalid password");
  EXPECT_EQ(vault.IsOpen(), 0);
  EXPECT_EQ(vault.CheckAndRepair(0), kVaultInvalidPassword);

  ASSERT_EQ(vault.SetPassword("cache key"), 0);
  ASSERT_EQ(vault.CheckAndRepair(0), 0);
  ASSERT_EQ(vault.Open(2, 1), 0);
  int valid = 0;
  ASSERT_EQ(vault.CheckPassword("cache key", valid), 0);
  EXPECT_EQ(valid, 1);
  ExpectFilled(&vault);
}

}  // namespace
}  // namespace methods_test
}  // namespace corvenna
