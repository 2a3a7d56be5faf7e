/*
 * Turns one cluster of bytes into a compressed form and back. A file's settings are first
 * normalised to a concrete method, level and cluster size; the method byte then selects zlib, the
 * run-length coder or the application's hooks in both directions. When compressing, data that does
 * not fit the room given is a normal outcome, told through a flag, while decompressing answers a
 * malformed source with an error. No state is kept between calls, and the output lengths are
 * written back only on success.
 */
#include "vault/objects/compression_codecs.h"

#include <zlib.h>

#include <bit>
#include <cstring>
#include <limits>

#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint8_t kDefaultBlocksPerCluster = 16;
constexpr uint8_t kMinBlocksPerCluster = 2;
constexpr uint8_t kMaxBlocksPerCluster = 128;
constexpr uint8_t kDefaultZlibLevel = 6;
constexpr uint8_t kMaxZlibLevel = 9;
constexpr uint8_t kRunLengthLevel = 1;

constexpr uint8_t kRunMark = 0xFF;
constexpr uint32_t kEndMarkCount = 0;
// A byte repeated at most this many times more is cheaper written plain.
constexpr uint32_t kPlainRepeats = 3;
constexpr uint8_t kCountMore = 0x80;
constexpr uint8_t kCountBits = 0x7F;
constexpr int kCountShift = 7;
constexpr int kMaxCountBytes = 5;  // 32 bits in 7-bit groups

bool ValidClusterSize(uint8_t blocks) {
  // The range test alone would let 48 through; it has two bits set, so the power-of-two test
  // refuses it.
  return blocks >= kMinBlocksPerCluster && blocks <= kMaxBlocksPerCluster &&
         std::has_single_bit(blocks);
}

bool BothHooks(const CompressionHooks* hooks) {
  return hooks != nullptr && hooks->compress != nullptr && hooks->decompress != nullptr;
}

// The level a method keeps, or -1 when the method or its level is refused.
int NormalizedLevel(uint8_t method, uint8_t level) {
  switch (method) {
    case kCompressionZlib:
      // To zlib itself level 0 means storing without compression; here it stands for "not given"
      // and becomes 6, so that meaning cannot be asked for.
      if (level == 0) return kDefaultZlibLevel;
      return level <= kMaxZlibLevel ? level : -1;
    case kCompressionRunLength:
      return kRunLengthLevel;
    // Not checked or changed: the number is handed to the compress hook as it stands.
    case kCompressionHooks:
      return level;
    default:
      return -1;
  }
}

// Output into a fixed buffer that takes nothing once it has reached its
// capacity, so the encoder need not check each byte it writes.
class BoundedOutput {
 public:
  BoundedOutput(uint8_t* data, uint32_t capacity) : data_(data), capacity_(capacity) {}

  void Put(uint8_t byte) {
    if (used_ < capacity_) data_[used_++] = byte;
  }
  void PutCount(uint32_t count) {
    // Lowest seven bits go first, with the top bit set while more follow. 300 is written as 0xAC
    // 0x02: the low bits 0x2C with 0x80 added, then 300 >> 7 = 2.
    for (; count > kCountBits; count >>= kCountShift) {
      Put(static_cast<uint8_t>(count | kCountMore));
    }
    Put(static_cast<uint8_t>(count));
  }
  bool Full() const { return used_ == capacity_; }
  uint32_t Used() const { return used_; }

 private:
  uint8_t* data_;
  uint32_t capacity_;
  uint32_t used_ = 0;
};

void PutRun(BoundedOutput* out, uint8_t byte, uint32_t repeats) {
  // A marked run takes at least three bytes (mark, count, byte), so up to three equal bytes are
  // written plain and four become 0xFF 0x04 byte. The byte 0xFF itself must be marked even when it
  // stands alone, as 0xFF 0x01 0xFF, or the decoder would take it for a mark.
  if (repeats < kPlainRepeats && byte != kRunMark) {
    for (uint32_t i = 0; i <= repeats; ++i) out->Put(byte);
    return;
  }
  out->Put(kRunMark);
  out->PutCount(repeats + 1);
  out->Put(byte);
}

// The number of bytes after source[at] that equal it.
uint32_t RepeatsAfter(const uint8_t* source, uint32_t length, uint32_t at) {
  uint32_t next = at + 1;
  while (next < length && source[next] == source[at]) ++next;
  return next - at - 1;
}

void RunLengthEncode(const uint8_t* source, uint32_t length, uint8_t* destination,
                     uint32_t* capacity, bool* compressed) {
  BoundedOutput out(destination, *capacity);
  for (uint32_t at = 0; at < length && !out.Full();) {
    uint32_t repeats = RepeatsAfter(source, length, at);
    PutRun(&out, source[at], repeats);
    at += repeats + 1;
  }
  // The end mark needs room too. With a capacity of 5, four bytes 0xAA become FF 04 AA FF 00,
  // which fills the output exactly and is refused; a capacity of 6 accepts it. After a refusal the
  // destination holds a partial result that must not be used.
  out.Put(kRunMark);
  out.PutCount(kEndMarkCount);
  // A full output may have been cut short, so only a shorter one counts.
  if (out.Full()) return;
  *capacity = out.Used();
  *compressed = true;
}

class Input {
 public:
  Input(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}

  bool Next(uint8_t* byte) {
    if (at_ == length_) return false;
    *byte = data_[at_++];
    return true;
  }

 private:
  const uint8_t* data_;
  uint32_t length_;
  uint32_t at_ = 0;
};

// False when the count runs past the input or does not fit in 32 bits.
bool ReadCount(Input* in, uint32_t* count) {
  uint64_t value = 0;
  for (int i = 0; i < kMaxCountBytes; ++i) {
    uint8_t byte;
    if (!in->Next(&byte)) return false;
    // The cast comes before the shift because the fifth group is shifted by 28 and may reach bit
    // 34. Such a value is kept whole here and refused by the 32-bit check below.
    value |= static_cast<uint64_t>(byte & kCountBits) << (i * kCountShift);
    if ((byte & kCountMore) == 0) {
      if (value > std::numeric_limits<uint32_t>::max()) return false;
      *count = static_cast<uint32_t>(value);
      return true;
    }
  }
  // Five bytes that all announce another one: no 32-bit count is that long.
  return false;
}

class Output {
 public:
  Output(uint8_t* data, uint32_t size) : data_(data), size_(size) {}

  bool Fill(uint8_t byte, uint32_t count) {
    // Compared by subtraction: used_ stays at or below size_, so this cannot wrap, while used_ +
    // count could for a count near 2^32.
    if (count > size_ - used_) return false;
    std::memset(data_ + used_, byte, count);
    used_ += count;
    return true;
  }
  uint32_t Used() const { return used_; }

 private:
  uint8_t* data_;
  uint32_t size_;
  uint32_t used_ = 0;
};

// Decodes one item: a plain byte, a run or the end mark (sets *ended).
bool DecodeItem(Input* in, Output* out, bool* ended) {
  uint8_t byte;
  if (!in->Next(&byte)) return false;
  if (byte != kRunMark) return out->Fill(byte, 1);
  uint32_t count;
  if (!ReadCount(in, &count)) return false;
  // No byte follows a zero count, so the end mark is settled before the run's byte is read.
  if (count == kEndMarkCount) {
    *ended = true;
    return true;
  }
  return in->Next(&byte) && out->Fill(byte, count);
}

int RunLengthDecode(const uint8_t* source, uint32_t length, uint8_t* destination,
                    uint32_t* destination_length) {
  Input in(source, length);
  Output out(destination, *destination_length);
  bool ended = false;
  // Each turn consumes input or fails, so the loop ends even without an end mark: running out of
  // source is then an error. Bytes after the end mark are not looked at.
  while (!ended) {
    if (!DecodeItem(&in, &out, &ended)) return kVaultDecompressionFailed;
  }
  *destination_length = out.Used();
  return kVaultOk;
}

void ZlibCompress(uint8_t level, const uint8_t* source, uint32_t length, uint8_t* destination,
                  uint32_t* capacity, bool* compressed) {
  // uLongf may be wider than 32 bits, so zlib gets a variable of its own type instead of the
  // caller's. It returns no more than it was given, so the cast back loses nothing.
  uLongf written = *capacity;
  // Whatever zlib reports, lack of memory included, is taken as "not compressed" and not as an
  // error.
  if (compress2(destination, &written, source, length, level) != Z_OK) return;
  *capacity = static_cast<uint32_t>(written);
  *compressed = true;
}

int ZlibDecompress(const uint8_t* source, uint32_t length, uint8_t* destination,
                   uint32_t* destination_length) {
  uLongf written = *destination_length;
  if (uncompress(destination, &written, source, length) != Z_OK) {
    return kVaultDecompressionFailed;
  }
  *destination_length = static_cast<uint32_t>(written);
  return kVaultOk;
}

int HookCompress(const CompressionHooks* hooks, uint8_t level, const uint8_t* source,
                 uint32_t length, uint8_t* destination, uint32_t* capacity, bool* compressed) {
  if (hooks == nullptr || hooks->compress == nullptr) return kVaultNoCustomCompression;
  uint32_t written = *capacity;
  int result = hooks->compress(hooks->context, source, length, destination, &written, level);
  // A result that does not fit is no failure: *compressed stays false. The next test but one
  // treats a reported length above the room the same way.
  if (result == kVaultBufferTooSmall) return kVaultOk;
  if (result != kVaultOk) return result;
  if (written > *capacity) return kVaultOk;
  *capacity = written;
  *compressed = true;
  return kVaultOk;
}

int HookDecompress(const CompressionHooks* hooks, const uint8_t* source, uint32_t length,
                   uint8_t* destination, uint32_t* destination_length) {
  if (hooks == nullptr || hooks->decompress == nullptr) return kVaultNoCustomCompression;
  uint32_t written = *destination_length;
  int result = hooks->decompress(hooks->context, source, length, destination, &written);
  // A length beyond the destination cannot be true, and would lead the
  // caller past its buffer.
  if (result != kVaultOk || written > *destination_length) return kVaultDecompressionFailed;
  *destination_length = written;
  return kVaultOk;
}

}  // namespace

void CompressionHooksClear(CompressionHooks* hooks) {
  *hooks = {};
}

void CompressionHooksSet(CompressionHooks* hooks, void* context, CompressHook compress,
                         DecompressHook decompress) {
  *hooks = {context, compress, decompress};
}

int NormalizeCompressionSettings(const CompressionHooks* hooks, uint8_t* method, uint8_t* level,
                                 uint8_t* blocks_per_cluster) {
  if (*method == kCompressionNone) {
    *level = 0;
    *blocks_per_cluster = 1;
    return kVaultOk;
  }
  // The normal values are worked out in locals and stored after the last check, so a refusal
  // halfway leaves the caller's three settings as they were.
  uint8_t normal_method = *method == kCompressionDefault ? uint8_t{kCompressionZlib} : *method;
  uint8_t blocks = *blocks_per_cluster == 0 ? kDefaultBlocksPerCluster : *blocks_per_cluster;
  if (!ValidClusterSize(blocks)) return kVaultInvalidParameter;
  int normal_level = NormalizedLevel(normal_method, *level);
  if (normal_level < 0) return kVaultInvalidParameter;
  // Both directions are required up front, since data packed with only a compress hook present
  // could not be expanded again.
  if (normal_method == kCompressionHooks && !BothHooks(hooks)) return kVaultNoCustomCompression;
  *method = normal_method;
  *level = static_cast<uint8_t>(normal_level);
  *blocks_per_cluster = blocks;
  return kVaultOk;
}

int CompressBlock(const CompressionHooks* hooks, uint8_t method, uint8_t level,
                  const uint8_t* source, uint32_t length, uint8_t* destination, uint32_t* capacity,
                  bool* compressed) {
  *compressed = false;
  switch (method) {
    case kCompressionZlib:
      ZlibCompress(level, source, length, destination, capacity, compressed);
      return kVaultOk;
    case kCompressionRunLength:
      RunLengthEncode(source, length, destination, capacity, compressed);
      return kVaultOk;
    case kCompressionHooks:
      return HookCompress(hooks, level, source, length, destination, capacity, compressed);
    // Methods none and default end here as well, so the settings must have been normalised before
    // a cluster is compressed.
    default:
      return kVaultInvalidParameter;
  }
}

int DecompressBlock(const CompressionHooks* hooks, uint8_t method, const uint8_t* source,
                    uint32_t length, uint8_t* destination, uint32_t* destination_length) {
  switch (method) {
    case kCompressionZlib:
      return ZlibDecompress(source, length, destination, destination_length);
    case kCompressionRunLength:
      return RunLengthDecode(source, length, destination, destination_length);
    case kCompressionHooks:
      return HookDecompress(hooks, source, length, destination, destination_length);
    // On reading, a method that is not known counts as damaged data, not as a wrong parameter.
    default:
      return kVaultDecompressionFailed;
  }
}

}  // namespace corvenna
