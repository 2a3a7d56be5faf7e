// A vault in the application's storage, reached only through the storage
// events a TestVaultSink answers from its byte vectors: 10 MB written
// through a VaultFileStream survive a close and a reopen.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/vault/api/component/methods/methods_fixture.h"
#include "tests/vault/api/component/support/test_vault_sink.h"

namespace corvenna {
namespace methods_test {
namespace {

constexpr size_t kTotal = 10 * 1024 * 1024;
constexpr size_t kChunk = 1000003;  // crosses pages and clusters unevenly

uLong Checksum(const std::vector<std::byte>& bytes) {
  return crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}

TEST(SinkStorageTest, TenMegabytesThroughAStreamSurviveAReopen) {
  VaultObject vault;
  TestVaultSink sink(vault);
  ASSERT_EQ(vault.SetUseStorageHooks(1), 0);
  ASSERT_EQ(vault.SetFileName("storage"), 0);
  ASSERT_EQ(vault.SetPathSeparator('/'), 0);
  ASSERT_EQ(vault.Open(0, 1), 0);

  std::vector<std::byte> written;
  {
    Stream* raw = nullptr;
    ASSERT_EQ(vault.OpenFile("/big", 1, 1, 1, nullptr, raw), 0);
    StreamPtr stream(raw);
    for (size_t at = 0; at < kTotal; at += kChunk) {
      std::vector<std::byte> chunk =
          Bytes(std::min(kChunk, kTotal - at), static_cast<uint32_t>(at));
      WriteAll(stream.get(), chunk);
      written.insert(written.end(), chunk.begin(), chunk.end());
    }
    ASSERT_EQ(stream->Flush(), 0);
    EXPECT_EQ(stream->GetLength(), static_cast<int64_t>(kTotal));
  }
  ASSERT_EQ(vault.Close(0), 0);
  ASSERT_EQ(sink.files.size(), 1u);
  EXPECT_GT(sink.files.begin()->second.size(), kTotal);
  EXPECT_FALSE(sink.EventsOf(kVaultEventStorageWrite).empty());

  ASSERT_EQ(vault.Open(2, 1), 0);
  Stream* raw = nullptr;
  ASSERT_EQ(vault.OpenFile("/big", 2, 1, 0, nullptr, raw), 0);
  StreamPtr stream(raw);
  std::vector<std::byte> read = ReadAll(stream.get());
  ASSERT_EQ(read.size(), kTotal);
  EXPECT_EQ(Checksum(read), Checksum(written));
}

}  // namespace
}  // namespace methods_test
}  // namespace corvenna
