// BufferWriter: appends to a TextBuffer and keeps the first failure, so that
// a run of appends needs one check at its end instead of one per call.
//
// The writer does not own the buffer. After a failure every later call does
// nothing; the buffer keeps what had been written until then. Not
// thread-safe, like the buffer it writes to.
#ifndef CORVENNA_FOUNDATION_TEXT_BUFFER_WRITER_H_
#define CORVENNA_FOUNDATION_TEXT_BUFFER_WRITER_H_

#include <cstdint>

#include "foundation/text/inline_buffer.h"

namespace corvenna {

class BufferWriter {
 public:
  explicit BufferWriter(TextBuffer& buffer) : buffer_(buffer) {}

  void Append(const char* data, int64_t length) {
    if (code_ == 0) code_ = buffer_.Append(data, length);
  }
  void Append(const char* text) {
    if (code_ == 0) code_ = buffer_.Append(text);
  }
  void AppendChar(char c) {
    if (code_ == 0) code_ = buffer_.AppendChar(c);
  }
  void Append(TextBuffer& other) { Append(other.Data(), other.Length()); }

  // Records the result of an operation done on the buffer by other means.
  void Check(int code) {
    if (code_ == 0) code_ = code;
  }

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }

 private:
  TextBuffer& buffer_;
  int code_ = 0;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_TEXT_BUFFER_WRITER_H_
