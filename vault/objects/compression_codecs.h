// Compression of file data, one cluster at a time: the normalisation of a
// file's compression settings, and the dispatch of a cluster to zlib, to the
// vault's own run-length code, or to hooks the application supplies.
//
// A compressed cluster is outside input: the decoders check every length
// against the source and the destination, and refuse with -23 rather than
// read or write outside them. The functions keep no state; the hooks are set
// before the vault is shared between threads and only read afterwards, so
// every call here is safe from any thread.
//
// Run-length format (method 4), byte oriented:
//   byte < 0xFF            the byte itself
//   0xFF, count, byte      the byte count times; count is little-endian
//                          base-128 (bit 7 set on every byte but the last)
//   0xFF, 0x00             end of data
#ifndef CORVENNA_VAULT_OBJECTS_COMPRESSION_CODECS_H_
#define CORVENNA_VAULT_OBJECTS_COMPRESSION_CODECS_H_

#include <cstdint>

namespace corvenna {

// Methods as the compression record stores them.
enum CompressionMethod : uint8_t {
  kCompressionNone = 0,
  kCompressionDefault = 1,  // becomes zlib when normalised
  kCompressionHooks = 2,
  kCompressionZlib = 3,
  kCompressionRunLength = 4,
};

// Both hooks return a vault code. The compress hook returns -22 when its
// result would not fit in *destination_length bytes; on success each hook
// sets *destination_length to the bytes it wrote.
using CompressHook = int (*)(void* context, const void* source, uint32_t source_length,
                             void* destination, uint32_t* destination_length, int level);
using DecompressHook = int (*)(void* context, const void* source, uint32_t source_length,
                               void* destination, uint32_t* destination_length);

struct CompressionHooks {
  void* context = nullptr;
  CompressHook compress = nullptr;
  DecompressHook decompress = nullptr;
};

void CompressionHooksClear(CompressionHooks* hooks);
void CompressionHooksSet(CompressionHooks* hooks, void* context, CompressHook compress,
                         DecompressHook decompress);

// Brings a file's settings into their stored form: method 0 clears level and
// cluster size; the default method becomes zlib; a cluster size of 0 becomes
// 16 and must be a power of two from 2 to 128; zlib's level 0 becomes 6 and
// may not exceed 9; the run-length level is always 1. Method 2 needs both
// hooks (-32). An unknown method or a value out of range gives -24. Nothing
// is changed on failure.
int NormalizeCompressionSettings(const CompressionHooks* hooks, uint8_t* method, uint8_t* level,
                                 uint8_t* blocks_per_cluster);

// Compresses length bytes into at most *capacity bytes. Sets *compressed,
// and *capacity to the bytes written, only when the compressed form fits;
// data that does not shrink into the room is not an error. -32 for method 2
// without a compress hook, -24 for an unknown method, and any other failure
// of the hook passed up.
int CompressBlock(const CompressionHooks* hooks, uint8_t method, uint8_t level,
                  const uint8_t* source, uint32_t length, uint8_t* destination, uint32_t* capacity,
                  bool* compressed);

// Expands length bytes into at most *destination_length bytes and sets it
// to the bytes produced. -32 for method 2 without a decompress hook; every
// other failure, a source that is not a valid compressed form among them,
// gives -23 with *destination_length unchanged.
int DecompressBlock(const CompressionHooks* hooks, uint8_t method, const uint8_t* source,
                    uint32_t length, uint8_t* destination, uint32_t* destination_length);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_COMPRESSION_CODECS_H_
