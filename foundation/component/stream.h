// Stream: the abstract byte stream that the vault component and the cache
// engine hand to applications (a file inside a vault, a cache block's host
// file). Applications drive one through the exported Corvenna_Stream.
//
// A stream is owned by whoever created it until it is handed to the
// application, which releases it through Corvenna_Stream (close and delete).
// What the application gets is the Stream* itself, converted to void*, never
// a pointer to a derived class that has other bases.
// Stream adds no locking; each implementation states its own thread-safety.
//
// The base behaviour lives in this header so that a stream defined outside
// the library (a test's own, say) needs nothing but this file.
#ifndef CORVENNA_FOUNDATION_COMPONENT_STREAM_H_
#define CORVENNA_FOUNDATION_COMPONENT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvenna {

class Stream {
 public:
  // The numbers are those of Corvenna_Stream's slots. A value from the
  // application is converted unchecked, so an implementation meets numbers
  // outside these too and answers them as its own default.
  enum class Origin { kBegin = 0, kCurrent = 1, kEnd = 2 };
  enum class Capability { kRead = 0, kWrite = 1, kSeek = 2 };

  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  virtual ~Stream() = default;

  // The current position; 0 when the seek reports none.
  virtual int64_t GetPosition() {
    int64_t position = 0;
    Seek(0, Origin::kCurrent, &position);
    return position;
  }
  virtual int SetPosition(int64_t position) { return Seek(position, Origin::kBegin, nullptr); }

  // The last error's text (null when none) and code (0 when none).
  virtual const char* GetLastError() = 0;
  virtual int GetLastErrorCode() = 0;
  // Records the last error; returns `code`.
  virtual int SetLastError(int code, const char* text) = 0;

  // False for every capability once the stream is closed.
  virtual bool Supports(Capability capability) = 0;

  // Seeks to the end for the length and back to where the stream was, so the
  // position is unchanged. -1 when the seek to the end fails (the stream's
  // last error says why).
  virtual int64_t GetLength() {
    int64_t position = GetPosition();
    int64_t length = position;
    if (Seek(0, Origin::kEnd, &length) != 0) return -1;
    if (length >= 0 && length != position) SetPosition(position);
    return length;
  }
  virtual int SetLength(int64_t length) = 0;

  // Reading at the end succeeds with 0 bytes done. A buffer from the
  // application holds at most INT_MAX bytes.
  virtual int Read(std::span<std::byte> buffer, int* done) = 0;
  virtual int Write(std::span<const std::byte> buffer, int* done) = 0;
  // `newPosition` may be null.
  virtual int Seek(int64_t offset, Origin origin, int64_t* newPosition) = 0;
  virtual int Flush() = 0;
  // Closes the underlying object; the stream object lives until deleted.
  virtual int Close() = 0;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_COMPONENT_STREAM_H_
