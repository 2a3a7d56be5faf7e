// Helpers of the VaultObject method tests: a vault object open on a host
// file in a scratch directory (separator '/'), streams that delete
// themselves, and byte helpers for stream contents.
#ifndef CORVENNA_TESTS_VAULT_API_COMPONENT_METHODS_METHODS_FIXTURE_H_
#define CORVENNA_TESTS_VAULT_API_COMPONENT_METHODS_METHODS_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "vault/api/vault_file_stream.h"
#include "vault/api/vault_object.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace methods_test {

using StreamPtr = std::unique_ptr<Stream>;

// Names the object's host file and its separator, and opens it with mode 0.
inline int OpenNew(VaultObject* vault, const std::string& path, int page_size = 4096) {
  if (int result = vault->SetFileName(path.c_str())) return result;
  if (int result = vault->SetPathSeparator('/')) return result;
  if (int result = vault->SetPageSize(page_size)) return result;
  return vault->Open(0, 1);
}

class OpenVaultTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OpenNew(&vault_, VaultPath()), 0); }
  std::string VaultPath() const { return scratch_.File("methods.vault"); }

  // A stream over a new file (mode 1: created or replaced), read and write.
  StreamPtr Create(const char* path) {
    Stream* stream = nullptr;
    EXPECT_EQ(vault_.OpenFile(path, 1, 1, 1, nullptr, stream), 0) << path;
    return StreamPtr(stream);
  }

  ScratchDir scratch_;
  VaultObject vault_;
};

inline std::vector<std::byte> Bytes(size_t count, uint32_t seed) {
  std::vector<std::byte> bytes(count);
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<std::byte>(seed >> 16);
  }
  return bytes;
}

inline void WriteAll(Stream* stream, std::span<const std::byte> bytes) {
  int done = 0;
  ASSERT_EQ(stream->Write(bytes, &done), 0);
  ASSERT_EQ(done, static_cast<int>(bytes.size()));
}

// The whole stream from its start.
inline std::vector<std::byte> ReadAll(Stream* stream) {
  std::vector<std::byte> bytes;
  EXPECT_EQ(stream->Seek(0, Stream::Origin::kBegin, nullptr), 0);
  std::vector<std::byte> chunk(65536);
  for (;;) {
    int done = 0;
    EXPECT_EQ(stream->Read(chunk, &done), 0);
    if (done <= 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + done);
  }
  return bytes;
}

}  // namespace methods_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_API_COMPONENT_METHODS_METHODS_FIXTURE_H_
