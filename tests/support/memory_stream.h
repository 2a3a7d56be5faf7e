// MemoryStream: a Stream over a byte vector for tests, with switches that
// make Close or the length seek fail and counters of the calls it received.
#ifndef CORVENNA_TESTS_SUPPORT_MEMORY_STREAM_H_
#define CORVENNA_TESTS_SUPPORT_MEMORY_STREAM_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "foundation/component/stream.h"

namespace corvenna {

// Keeps a stream's content in a vector with a single position that Read, Write and Seek share.
// Failures go through SetLastError, which stores the code and text for the getters; later
// successes do not clear them. Tests preset the public fields to provoke failures and read the
// content, position and transfer count afterwards.
class MemoryStream : public Stream {
 public:
  explicit MemoryStream(std::string content = "") : data_(content.begin(), content.end()) {}

  std::string Content() const { return std::string(data_.begin(), data_.end()); }
  int64_t Position() const { return position_; }
  int Transfers() const { return transfers_; }

  int close_code = 0;          // what Flush and Close return
  bool fail_seek_end = false;  // Seek from the end fails with code 29
  int* deleted = nullptr;      // set to 1 by the destructor
  ~MemoryStream() override {
    if (deleted) *deleted = 1;
  }

  const char* GetLastError() override { return error_code_ ? error_text_.c_str() : nullptr; }
  int GetLastErrorCode() override { return error_code_; }
  // Hands the code back so that a failing method can record and return it in one statement.
  int SetLastError(int code, const char* text) override {
    error_code_ = code;
    error_text_ = text ? text : "";
    return code;
  }
  bool Supports(Capability capability) override {
    return !closed_ && (capability == Capability::kRead || capability == Capability::kWrite ||
                        capability == Capability::kSeek);
  }
  int SetLength(int64_t length) override {
    if (length < 0) return SetLastError(22, "Invalid length");
    // Growth is filled with zeros; the position stays where it was, even if that is now past the
    // end.
    data_.resize(static_cast<size_t>(length));
    return 0;
  }
  int Read(std::span<std::byte> buffer, int* done) override {
    ++transfers_;
    const auto count = static_cast<int64_t>(buffer.size());
    // Clamping the position makes a read past the end give 0 bytes, not a negative count. With 5
    // bytes stored, position 3 and a 10-byte buffer give 2; position 8 gives 5 - 5 = 0.
    int n = static_cast<int>(std::min<int64_t>(count, Size() - std::min(position_, Size())));
    if (n > 0) std::memcpy(buffer.data(), data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    *done = n;
    return 0;
  }
  int Write(std::span<const std::byte> buffer, int* done) override {
    ++transfers_;
    const int count = static_cast<int>(buffer.size());
    // Writing past the end fills the gap with zeros: 2 bytes at position 8 of a 5-byte stream
    // resize it to 10.
    if (position_ + count > Size()) data_.resize(static_cast<size_t>(position_ + count));
    if (count > 0) std::memcpy(data_.data() + position_, buffer.data(), buffer.size());
    position_ += count;
    *done = count;
    return 0;
  }
  int Seek(int64_t offset, Origin origin, int64_t* newPosition) override {
    if (origin == Origin::kEnd && fail_seek_end) return SetLastError(29, "Illegal seek");
    const bool known =
        origin == Origin::kBegin || origin == Origin::kCurrent || origin == Origin::kEnd;
    // An unknown origin also lands on Size() here, so the check of known below has to reject it.
    int64_t base = origin == Origin::kBegin ? 0 : origin == Origin::kCurrent ? position_ : Size();
    if (!known || base + offset < 0) return SetLastError(22, "Invalid seek");
    position_ = base + offset;
    if (newPosition) *newPosition = position_;
    return 0;
  }
  int Flush() override { return close_code; }
  int Close() override {
    closed_ = true;
    return close_code;
  }

 private:
  int64_t Size() const { return static_cast<int64_t>(data_.size()); }

  std::vector<char> data_;
  int64_t position_ = 0;
  bool closed_ = false;
  int transfers_ = 0;
  int error_code_ = 0;
  std::string error_text_;
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_SUPPORT_MEMORY_STREAM_H_
