// MemoryStream: a Stream over a byte vector for tests, with switches that
// make Close or the length seek fail and counters of the calls it received.
#ifndef CORVENNA_TESTS_SUPPORT_MEMORY_STREAM_H_
#define CORVENNA_TESTS_SUPPORT_MEMORY_STREAM_H_

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/component/stream.h"

namespace corvenna {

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
  int SetLastError(int code, const char* text) override {
    error_code_ = code;
    error_text_ = text ? text : "";
    return code;
  }
  bool Supports(int capability) override { return !closed_ && capability >= 0 && capability <= 2; }
  int SetLength(int64_t length) override {
    if (length < 0) return SetLastError(22, "Invalid length");
    data_.resize(static_cast<size_t>(length));
    return 0;
  }
  int Read(void* buffer, int count, int* done) override {
    ++transfers_;
    int n = static_cast<int>(std::min<int64_t>(count, Size() - std::min(position_, Size())));
    if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    *done = n;
    return 0;
  }
  int Write(const void* buffer, int count, int* done) override {
    ++transfers_;
    if (position_ + count > Size()) data_.resize(static_cast<size_t>(position_ + count));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    *done = count;
    return 0;
  }
  int Seek(int64_t offset, int origin, int64_t* newPosition) override {
    if (origin == kSeekEnd && fail_seek_end) return SetLastError(29, "Illegal seek");
    int64_t base = origin == kSeekBegin ? 0 : origin == kSeekCurrent ? position_ : Size();
    if (origin < 0 || origin > 2 || base + offset < 0) return SetLastError(22, "Invalid seek");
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
