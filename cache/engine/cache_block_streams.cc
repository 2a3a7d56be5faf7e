#include "cache/engine/cache_block_streams.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <span>

#include "foundation/base/result_codes.h"
#include "foundation/log/debug_log.h"
#include "vault/api/vault_object.h"

namespace corvenna {
namespace {

// Mode 3 of OpenFile: open the file or create it.
constexpr int kOpenOrCreate = 3;
// The most one transfer call moves; the loops do the rest.
constexpr int64_t kChunk = 1 << 20;
constexpr int kZeroChunk = 65536;
const std::byte kZeros[kZeroChunk] = {};

std::atomic<BlockStreamWrapper> stream_wrapper{nullptr};

}  // namespace

void SetBlockStreamWrapperForTesting(BlockStreamWrapper wrapper) {
  stream_wrapper.store(wrapper);
}

std::unique_ptr<Stream> WrapBlockStream(std::unique_ptr<Stream> stream, const char* path) {
  BlockStreamWrapper wrapper = stream_wrapper.load();
  return wrapper != nullptr ? wrapper(std::move(stream), path) : std::move(stream);
}

int OpenBlockVaultStream(CacheVault* vault, const char* path, bool read, bool write,
                         std::unique_ptr<Stream>* out) {
  out->reset();
  if (vault == nullptr) return kCacheInternalCacheNotOpen;
  Stream* opened = nullptr;
  int result = vault->OpenFile(path, kOpenOrCreate, read, write, nullptr, opened);
  if (result != 0) {
    delete opened;
    DebugLog::WriteFormat(DebugLog::kFailure, "Vault's open file failed: %s, IO error code: %d",
                          path, result);
    return result;
  }
  *out = WrapBlockStream(std::unique_ptr<Stream>(opened), path);
  return 0;
}

int CloseBlockStream(std::unique_ptr<Stream>* stream) {
  if (!*stream) return 0;
  int result = (*stream)->Close();
  stream->reset();
  return result;
}

int WriteWhole(Stream& stream, const void* data, int64_t count) {
  const auto* bytes = static_cast<const std::byte*>(data);
  for (int64_t at = 0; at < count;) {
    int64_t piece = std::min(count - at, kChunk);
    int done = 0;
    if (int result = stream.Write(std::span(bytes + at, static_cast<size_t>(piece)), &done)) {
      return result;
    }
    if (done <= 0) return kCacheInternalIoFailed;
    at += done;
  }
  return 0;
}

int WriteZeros(Stream& stream, int64_t count) {
  for (int64_t at = 0; at < count;) {
    int64_t piece = std::min<int64_t>(count - at, kZeroChunk);
    if (int result = WriteWhole(stream, kZeros, piece)) return result;
    at += piece;
  }
  return 0;
}

int ReadWhole(Stream& stream, void* data, int count, int* read) {
  auto* bytes = static_cast<std::byte*>(data);
  *read = 0;
  while (*read < count) {
    int done = 0;
    int result = stream.Read(std::span(bytes + *read, static_cast<size_t>(count - *read)), &done);
    if (result != 0) return result;
    if (done <= 0) break;
    *read += done;
  }
  return 0;
}

}  // namespace corvenna
