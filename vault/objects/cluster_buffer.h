// Cluster buffers: file data is read and written through them. Each holds
// one cluster, a run of consecutive data blocks compressed together (the
// stream's blocks-per-cluster setting). Reads and writes of a DataStream
// only copy between the caller and a buffer; loading a buffer reads,
// decrypts and decompresses its blocks, and flushing it compresses,
// encrypts and writes them, or stores small data inline.
//
// Data block page after the common header (little-endian):
//   offset 24   u32 unit number: the block's index in the file (XTS unit)
//   offset 28   u8 compression method of the cluster
//   offset 29   u8 blocks in the cluster
//   offset 30   u16 bytes used in this block
//   offset 32   data: page size - 32 bytes, wholly encrypted when the file
//               is (the unused tail filled with random bytes first)
// A packed cluster fills its blocks in order; a block with fewer used bytes
// than the payload ends it. Every page read back is outside input.
//
// Threads: buffers belong to their stream and are guarded by the owner's
// object lock.
#ifndef CORVENNA_VAULT_OBJECTS_CLUSTER_BUFFER_H_
#define CORVENNA_VAULT_OBJECTS_CLUSTER_BUFFER_H_

#include <cstdint>
#include <vector>

#include "vault/objects/data_stream.h"

namespace corvenna {

enum ClusterFlag : uint32_t {
  kClusterLoaded = 1,
  kClusterDirty = 2,
  kClusterRewrite = 4,  // a rewrite of all data: a paged stream may go inline again
};

struct ClusterBuffer {
  DataStream* stream = nullptr;
  ClusterBuffer* next = nullptr;
  uint32_t flags = 0;
  uint64_t offset = 0;        // stream offset of the cluster start
  uint32_t first_block = 0;   // index of the cluster's first block
  uint32_t blocks = 0;        // blocks the buffer holds
  uint32_t data_size = 0;     // blocks x payload
  uint32_t pack_size = 0;     // (blocks - 1) x payload: room for compressed data
  uint32_t valid_bytes = 0;   // bytes of the cluster that belong to the file
  std::vector<uint8_t> pack;  // compressed form
  std::vector<uint8_t> data;  // the cluster's plain bytes
};

// The buffer covering offset, loaded (begins the stream's transaction).
int ClusterGet(DataStream* stream, uint64_t offset, ClusterBuffer** buffer);
// As ClusterGet for a write of length bytes at offset; a write that covers
// a whole cluster of its own gets the buffer without its old contents.
int ClusterGetForWrite(DataStream* stream, uint64_t offset, uint32_t length,
                       ClusterBuffer** buffer);
// A read of length bytes at offset that covers a whole block of a plain
// paged stream, no buffer holding it, goes straight from its page to
// destination (*done set); else nothing is read.
int ClusterReadWholeBlock(DataStream* stream, uint64_t offset, uint32_t length,
                          uint8_t* destination, bool* done);
// The same for a write: the block goes straight from source to its page.
int ClusterWriteWholeBlock(DataStream* stream, uint64_t offset, uint32_t length,
                           const uint8_t* source, bool* done);
// Moves the buffer to the cluster holding offset, flushing it first.
int ClusterSeek(ClusterBuffer* buffer, uint64_t offset);
// Copy out / in / zero from *offset, advancing *offset and *done and
// lowering *remaining. Write and zero set dirty and raise the valid bytes.
void ClusterRead(ClusterBuffer* buffer, uint64_t* offset, uint8_t* destination, uint32_t* done,
                 uint32_t* remaining);
void ClusterWrite(ClusterBuffer* buffer, uint64_t* offset, const uint8_t* source, uint32_t* done,
                  uint32_t* remaining);
void ClusterZero(ClusterBuffer* buffer, uint64_t* offset, uint64_t end);
// offset + valid bytes reaches the logical size.
bool ClusterAtEnd(const ClusterBuffer* buffer);
// Tells the buffer the logical size moves from old_size to new_size; a
// dirty buffer ending beyond a smaller size is flushed first.
int ClusterNewEnd(ClusterBuffer* buffer, uint64_t old_size, uint64_t new_size);
// Writes the one cluster at block *block, *offset bytes into the buffer:
// compressed when that saves a block, inline when it is the file's only
// cluster and fits in the header page, else into blocks (those beyond the
// data left sparse). Both move on by one cluster.
int ClusterFlush(ClusterBuffer* buffer, uint32_t* block, uint32_t* offset);
// Writes a dirty buffer's clusters (blocks or inline) and clears dirty; a
// failure leaves it dirty.
int ClusterBufferFlush(ClusterBuffer* buffer);
int ClusterFlushAll(DataStream* stream);
// Flushes and frees the buffers beyond the first (handle count) ones.
int ClusterTrim(DataStream* stream);
void ClusterFree(ClusterBuffer* buffer);
// For a buffer outside the stream's list (a rewrite of all data): load
// the cluster at offset, or write the buffer's contents as they stand.
int ClusterLoadPrivate(DataStream* stream, ClusterBuffer* buffer, uint64_t offset);
int ClusterRewrite(DataStream* stream, ClusterBuffer* buffer);
// Sizes a private buffer for the cluster holding block, contents zero.
int ClusterPosition(DataStream* stream, ClusterBuffer* buffer, uint32_t block);
void ClusterFreeAll(DataStream* stream);
// The stream's transaction ended: its commit wrote what the run held.
void ClusterForgetRun(DataStream* stream);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_CLUSTER_BUFFER_H_
