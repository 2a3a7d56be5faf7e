// Corvenna_Stream: the application's entry to a Stream by operation number.
#include "foundation/component/stream.h"

#include <cstdint>

#include "corvenna.h"
#include "foundation/base/result_codes.h"

namespace corvenna {
namespace {

// Counts and capabilities travel in the low 32 bits of a slot.
int SlotInt(void* slot) {
  return static_cast<int>(reinterpret_cast<intptr_t>(slot));
}

int NullStream(int operation, void* result) {
  switch (operation) {
    case CORVENNA_STREAM_CLOSE:
      return 0;
    case CORVENNA_STREAM_SUPPORTS:
      if (result) *static_cast<uint8_t*>(result) = 0;
      return 0;
    case CORVENNA_STREAM_LAST_ERROR:
      if (result) *static_cast<const char**>(result) = "Invalid stream pointer.";
      return 0;
    case CORVENNA_STREAM_LAST_ERROR_CODE:
      if (result) *static_cast<int*>(result) = kFailed;
      return 0;
    default:
      return kFailed;
  }
}

int Transfer(Stream* stream, bool write, void** params, void* result) {
  if (params == nullptr) return kFailed;
  int count = SlotInt(params[1]);
  if (count < 0 || (count > 0 && params[0] == nullptr)) return kFailed;
  int done = 0;
  auto* bytes = static_cast<std::byte*>(params[0]);
  const auto size = static_cast<size_t>(count);
  int code = write ? stream->Write(std::span<const std::byte>(bytes, size), &done)
                   : stream->Read(std::span<std::byte>(bytes, size), &done);
  if (result) *static_cast<int*>(result) = done;
  return code;
}

// Slot 0 of Seek and SetLength points to the 64-bit value.
const int64_t* SlotInt64(void** params) {
  return params ? static_cast<const int64_t*>(params[0]) : nullptr;
}

int Seek(Stream* stream, void** params, void* result) {
  const int64_t* offset = SlotInt64(params);
  if (offset == nullptr) return kFailed;
  int64_t position = 0;
  int code = stream->Seek(*offset, static_cast<Stream::Origin>(SlotInt(params[1])), &position);
  if (result) *static_cast<int64_t*>(result) = position;
  return code;
}

int GetLength(Stream* stream, void* result) {
  int64_t length = stream->GetLength();
  if (result) *static_cast<int64_t*>(result) = length;
  if (length >= 0) return 0;
  int code = stream->GetLastErrorCode();
  return code != 0 ? code : kFailed;
}

int Dispatch(Stream* stream, int operation, void** params, void* result) {
  switch (operation) {
    case CORVENNA_STREAM_READ:
      return Transfer(stream, false, params, result);
    case CORVENNA_STREAM_WRITE:
      return Transfer(stream, true, params, result);
    case CORVENNA_STREAM_SEEK:
      return Seek(stream, params, result);
    case CORVENNA_STREAM_FLUSH:
      return stream->Flush();
    case CORVENNA_STREAM_CLOSE: {
      int code = stream->Close();
      delete stream;
      return code;
    }
    case CORVENNA_STREAM_SUPPORTS:
      if (params == nullptr) return kFailed;
      if (result) {
        auto capability = static_cast<Stream::Capability>(SlotInt(params[0]));
        *static_cast<uint8_t*>(result) = stream->Supports(capability) ? 1 : 0;
      }
      return 0;
    case CORVENNA_STREAM_GET_LENGTH:
      return GetLength(stream, result);
    case CORVENNA_STREAM_SET_LENGTH: {
      const int64_t* length = SlotInt64(params);
      return length ? stream->SetLength(*length) : kFailed;
    }
    case CORVENNA_STREAM_LAST_ERROR:
      if (result) *static_cast<const char**>(result) = stream->GetLastError();
      return 0;
    case CORVENNA_STREAM_LAST_ERROR_CODE:
      if (result) *static_cast<int*>(result) = stream->GetLastErrorCode();
      return 0;
    default:
      return 0;
  }
}

}  // namespace
}  // namespace corvenna

extern "C" CORVENNA_API int Corvenna_Stream(void* stream, int operation, void** params,
                                            void* result) {
  if (stream == nullptr) return corvenna::NullStream(operation, result);
  return corvenna::Dispatch(static_cast<corvenna::Stream*>(stream), operation, params, result);
}
