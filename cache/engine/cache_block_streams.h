// The streams a cache block works through: its vault file (or a stream of
// it) opened with mode 3, open or create, and whole transfers over a Stream.
//
// Tests may wrap every stream a block opens, data and mask streams alike,
// to make chosen operations fail; the wrapper is process-wide and set while
// no block is in use.
#ifndef CORVENNA_CACHE_ENGINE_CACHE_BLOCK_STREAMS_H_
#define CORVENNA_CACHE_ENGINE_CACHE_BLOCK_STREAMS_H_

#include <cstdint>
#include <memory>

#include "foundation/component/stream.h"

namespace corvenna {

class CacheVault;

using BlockStreamWrapper = std::unique_ptr<Stream> (*)(std::unique_ptr<Stream> stream,
                                                       const char* path);
// Null removes the wrapper.
void SetBlockStreamWrapperForTesting(BlockStreamWrapper wrapper);
std::unique_ptr<Stream> WrapBlockStream(std::unique_ptr<Stream> stream, const char* path);

// 0 with *out open, or the vault's result unmapped (logged).
int OpenBlockVaultStream(CacheVault* vault, const char* path, bool read, bool write,
                         std::unique_ptr<Stream>* out);
// Closes and releases the stream; its close result.
int CloseBlockStream(std::unique_ptr<Stream>* stream);

// Every byte or the stream's error; a write that stops short without one
// gives kCacheInternalIoFailed.
int WriteWhole(Stream& stream, const void* data, int64_t count);
// Writes count zero bytes.
int WriteZeros(Stream& stream, int64_t count);
// Reads up to count bytes, fewer only at the end of the stream.
int ReadWhole(Stream& stream, void* data, int count, int* read);

}  // namespace corvenna

#endif  // CORVENNA_CACHE_ENGINE_CACHE_BLOCK_STREAMS_H_
