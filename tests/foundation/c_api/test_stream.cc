// The C program's own stream: a MemoryStream made and examined through
// plain C functions, so that the program needs no C++ of its own.
#include <cstdint>

#include "tests/support/memory_stream.h"

extern "C" void* TestStreamCreate(const char* content, int closeCode, int failSeekEnd,
                                  int* deleted) {
  auto* stream = new corvenna::MemoryStream(content);
  stream->close_code = closeCode;
  stream->fail_seek_end = failSeekEnd != 0;
  stream->deleted = deleted;
  // The application sees the Stream part of the object.
  return static_cast<corvenna::Stream*>(stream);
}

extern "C" int TestStreamTransfers(void* stream) {
  return static_cast<corvenna::MemoryStream*>(static_cast<corvenna::Stream*>(stream))->Transfers();
}
