// CRC-32 (reflected polynomial 0xEDB88320, preset and final inversion: the
// checksum of zlib, Ethernet and ZIP), the checksum of every vault page.
//
// Every worker takes the previous CRC (0 to start) and returns the CRC so
// far, so a buffer can be checksummed in pieces. All workers give the same
// value for every input; `Crc32Compute` picks carry-less-multiply folding
// for buffers of 64 bytes or more when `CrcFoldingEnabled` is set, and the
// slicing-by-16 tables otherwise. All functions are pure and thread-safe;
// the flag is set once at start-up, before other threads run.
#ifndef CORVENNA_CRYPTO_CRC32_H_
#define CORVENNA_CRYPTO_CRC32_H_

#include <atomic>
#include <cstdint>

namespace corvenna {

// 0xFF when the processor has both SSE4.2 and PCLMULQDQ, else 0. The
// folding worker must not run while it is 0.
extern std::atomic<uint8_t> CrcFoldingEnabled;

uint32_t Crc32Compute(const void* data, uint32_t length);

// Folds whole 16-byte pieces and finishes the tail with the tables; short
// buffers (and a null pointer) go to the tables alone.
uint32_t Crc32PclmulUpdate(const void* data, uint64_t length, uint32_t previous);

// The folding worker on the raw register (no inversion): length is a multiple
// of 16 and at least 64. Needs SSE4.2 and PCLMULQDQ.
uint32_t Crc32Pclmul(const void* data, uint64_t length, uint32_t crc_register);

uint32_t Crc32Slice16Update(const void* data, uint64_t length, uint32_t previous);
uint32_t Crc32Slice16(const void* data, uint64_t length, uint32_t previous);

// Slower workers of the same checksum, kept as references.
uint32_t Crc32Bitwise(const void* data, uint64_t length, uint32_t previous);
uint32_t Crc32HalfByte(const void* data, uint64_t length, uint32_t previous);
uint32_t Crc32Byte(const void* data, uint64_t length, uint32_t previous);
uint32_t Crc32ByteTableless(const void* data, uint64_t length, uint32_t previous);
uint32_t Crc32ByteTableless2(const void* data, uint64_t length, uint32_t previous);
uint32_t Crc32Slice8(const void* data, uint64_t length, uint32_t previous);
uint32_t Crc32Slice8x4(const void* data, uint64_t length, uint32_t previous);

}  // namespace corvenna

#endif  // CORVENNA_CRYPTO_CRC32_H_
