// Makes the n-th write through any stream a block opens (data and mask
// streams alike) fail with a code, nothing written, or the n-th close
// report a failure. Armed per test; the
// guard removes the wrapper.
#ifndef CORVENNA_TESTS_CACHE_ENGINE_BLOCK_FAILING_STREAMS_H_
#define CORVENNA_TESTS_CACHE_ENGINE_BLOCK_FAILING_STREAMS_H_

#include <atomic>
#include <memory>
#include <span>
#include <utility>

#include "cache/engine/cache_block_streams.h"
#include "foundation/component/stream.h"

namespace corvenna {
namespace block_test {

class FailingStreams {
 public:
  FailingStreams() {
    FailWrite(0, 0);
    FailClose(0, 0);
    SetBlockStreamWrapperForTesting(&Wrap);
  }
  ~FailingStreams() {
    SetBlockStreamWrapperForTesting(nullptr);
    FailWrite(0, 0);
    FailClose(0, 0);
  }
  FailingStreams(const FailingStreams&) = delete;
  FailingStreams& operator=(const FailingStreams&) = delete;

  // The nth write from now fails (0: none).
  void FailWrite(int nth, int code) {
    code_ = code;
    remaining_ = nth;
    fired_ = false;
  }
  // The nth close of a stream from now fails after closing it, as a failed
  // sync does (0: none).
  void FailClose(int nth, int code) {
    code_ = code;
    closes_remaining_ = nth;
    fired_ = false;
  }
  bool Fired() const { return fired_; }

 private:
  class Wrapped : public Stream {
   public:
    explicit Wrapped(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {}
    int64_t GetPosition() override { return inner_->GetPosition(); }
    int SetPosition(int64_t position) override { return inner_->SetPosition(position); }
    const char* GetLastError() override { return inner_->GetLastError(); }
    int GetLastErrorCode() override { return inner_->GetLastErrorCode(); }
    int SetLastError(int code, const char* text) override {
      return inner_->SetLastError(code, text);
    }
    bool Supports(Capability capability) override { return inner_->Supports(capability); }
    int64_t GetLength() override { return inner_->GetLength(); }
    int SetLength(int64_t length) override { return inner_->SetLength(length); }
    int Read(std::span<std::byte> buffer, int* done) override { return inner_->Read(buffer, done); }
    int Write(std::span<const std::byte> buffer, int* done) override {
      if (remaining_.load() > 0 && remaining_.fetch_sub(1) == 1) {
        fired_ = true;
        if (done != nullptr) *done = 0;
        return code_;
      }
      return inner_->Write(buffer, done);
    }
    int Seek(int64_t offset, Origin origin, int64_t* position) override {
      return inner_->Seek(offset, origin, position);
    }
    int Flush() override { return inner_->Flush(); }
    int Close() override {
      int result = inner_->Close();
      if (closes_remaining_.load() > 0 && closes_remaining_.fetch_sub(1) == 1) {
        fired_ = true;
        return code_;
      }
      return result;
    }

   private:
    std::unique_ptr<Stream> inner_;
  };

  static std::unique_ptr<Stream> Wrap(std::unique_ptr<Stream> stream, const char*) {
    return std::make_unique<Wrapped>(std::move(stream));
  }

  static inline std::atomic<int> remaining_{0};
  static inline std::atomic<int> closes_remaining_{0};
  static inline std::atomic<bool> fired_{false};
  static inline int code_ = 0;
};

}  // namespace block_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_ENGINE_BLOCK_FAILING_STREAMS_H_
