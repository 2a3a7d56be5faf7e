// A seeded random run of file-handle operations against a host file driven
// with pread, pwrite and ftruncate: seeks from every origin (negative
// offsets included), writes past the end leaving holes, size changes and
// reads, with lengths around one page's payload; every read must agree.
// HandleOps says how the operations reach the vault: the C functions on a
// FileHandle, or a Stream over one.
#ifndef CORVENNA_TESTS_VAULT_API_C_INTERFACE_HANDLE_MODEL_H_
#define CORVENNA_TESTS_VAULT_API_C_INTERFACE_HANDLE_MODEL_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "vault/api/vault_c_api.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace c_interface_test {

// Sends random operations to a vault file through HandleOps and repeats writes and size changes on
// a host descriptor. HandleModel::Step picks one operation, and the model keeps position_ and
// size_ itself to predict what the handle must answer. The host calls take explicit offsets, so
// the descriptor's own position plays no part. A failed assertion leaves just the private method
// it stands in, so the caller must stop calling Step after a fatal failure. ReadWhole fetches the
// finished file for a comparison outside the model.
constexpr int kHandleModelSteps = 600;

// An implementation that returns true from HasPositionedCalls must override both ReadAt and
// WriteAt; with the defaults the model would get kVaultNotImplemented and fail its assertion.
class HandleOps {
 public:
  virtual ~HandleOps() = default;
  virtual int Seek(int64_t offset, uint32_t origin, uint64_t* position) = 0;
  virtual int GetPosition(uint64_t* position) = 0;
  virtual int Read(void* buffer, uint32_t count, uint32_t* done) = 0;
  virtual int Write(const void* buffer, uint32_t count, uint32_t* done) = 0;
  virtual int GetSize(uint64_t* size) = 0;
  virtual int SetSize(uint64_t size) = 0;
  // The size becomes the position.
  virtual int SetEnd() = 0;
  virtual int Flush() = 0;
  // What a read at or past the end answers (with 0 bytes done).
  virtual int EndOfFileResult() const = 0;
  // Reads and writes at a position that leave the position alone.
  virtual bool HasPositionedCalls() const { return false; }
  virtual int ReadAt(uint64_t, void*, uint32_t, uint32_t*) { return kVaultNotImplemented; }
  virtual int WriteAt(uint64_t, const void*, uint32_t, uint32_t*) { return kVaultNotImplemented; }
  // False when the handle cannot tell; else *at_end is 0xFF or 0.
  virtual bool IsAtEnd(uint8_t*) { return false; }
};

// The C functions on one handle.
class CHandleOps : public HandleOps {
 public:
  explicit CHandleOps(FileHandle* handle) : handle_(handle) {}
  int Seek(int64_t offset, uint32_t origin, uint64_t* position) override {
    return VaultApiSeek(handle_, offset, origin, position);
  }
  int GetPosition(uint64_t* position) override { return VaultApiGetPosition(handle_, position); }
  int Read(void* buffer, uint32_t count, uint32_t* done) override {
    return VaultApiRead(handle_, buffer, count, done);
  }
  int Write(const void* buffer, uint32_t count, uint32_t* done) override {
    return VaultApiWrite(handle_, buffer, count, done);
  }
  int GetSize(uint64_t* size) override { return VaultApiGetSize(handle_, size); }
  int SetSize(uint64_t size) override { return VaultApiSetSize(handle_, size); }
  int SetEnd() override { return VaultApiSetEnd(handle_); }
  int Flush() override { return VaultApiFlushFile(handle_); }
  int EndOfFileResult() const override { return kVaultSeekBeyondEof; }
  bool HasPositionedCalls() const override { return true; }
  int ReadAt(uint64_t position, void* buffer, uint32_t count, uint32_t* done) override {
    return VaultApiReadAt(handle_, position, buffer, count, done);
  }
  int WriteAt(uint64_t position, const void* buffer, uint32_t count, uint32_t* done) override {
    return VaultApiWriteAt(handle_, position, buffer, count, done);
  }
  bool IsAtEnd(uint8_t* at_end) override {
    EXPECT_EQ(VaultApiIsAtEnd(handle_, at_end), kVaultOk);
    return true;
  }

 private:
  FileHandle* handle_;
};

// Both files must be empty at the start, because position_ and size_ begin at 0. Neither ops nor
// the host descriptor is owned.
class HandleModel {
 public:
  HandleModel(HandleOps* ops, int host, uint32_t payload, uint32_t seed)
      : ops_(ops), host_(host), payload_(payload), random_(seed) {}

  void Step() {
    switch (Pick(10)) {
      case 0:
      case 1:
        Seek();
        break;
      case 2:
      case 3:
        Write(false);
        break;
      case 4:
        Write(true);
        break;
      case 5:
      case 6:
        Read(Pick(2) == 0);
        break;
      case 7:
        Resize();
        break;
      case 8:
        SetEnd();
        break;
      default:
        CheckSizeAndEnd();
        break;
    }
  }

  uint64_t size() const { return size_; }

 private:
  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }

  // Lengths and offsets around the page payload, where blocks split.
  uint64_t Length() {
    // With a payload of 480 the choices are 0, 1, 479, 480, 481, 959, 961 and a random length from
    // 0 to 1439. The last is drawn on every call, chosen or not, so a call takes two picks.
    const uint64_t near[] = {0,
                             1,
                             payload_ - 1,
                             payload_,
                             payload_ + 1,
                             2ull * payload_ - 1,
                             2ull * payload_ + 1,
                             Pick(3 * payload_)};
    return near[Pick(8)];
  }
  uint64_t Offset() {
    // Starts from the end of the file or from the start of one of the first four payloads. With a
    // payload of 480, a pick of 2 and a length of 481 the offset is 960 + 481 = 1441.
    uint64_t base = Pick(2) == 0 ? size_ : Pick(4) * uint64_t{payload_};
    return base + Length();
  }

  void Seek() {
    uint32_t origin = Pick(3);
    uint64_t base = origin == 0 ? 0 : origin == 1 ? position_ : size_;
    int64_t offset = static_cast<int64_t>(Length()) * (Pick(2) == 0 ? 1 : -1);
    int64_t target = static_cast<int64_t>(base) + offset;
    uint64_t moved = 0;
    int result = ops_->Seek(offset, origin, &moved);
    // A target before the start is refused and leaves the position, which the call still reports:
    // position 100, origin 1 and offset -480 give target -380 and moved 100. A target past the end
    // is accepted and does not change the size.
    if (target < 0) {
      ASSERT_EQ(result, kVaultInvalidParameter) << "origin " << origin << " offset " << offset;
    } else {
      ASSERT_EQ(result, kVaultOk);
      position_ = static_cast<uint64_t>(target);
    }
    ASSERT_EQ(moved, position_);
    uint64_t now = 0;
    ASSERT_EQ(ops_->GetPosition(&now), kVaultOk);
    ASSERT_EQ(now, position_);
  }

  std::vector<uint8_t> Bytes(uint64_t length) {
    std::vector<uint8_t> bytes(length);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random_());
    return bytes;
  }

  void Write(bool at) {
    at = at && ops_->HasPositionedCalls();
    uint64_t offset = at ? Offset() : position_;
    std::vector<uint8_t> bytes = Bytes(Length());
    uint32_t done = 0;
    uint32_t count = static_cast<uint32_t>(bytes.size());
    int result = at ? ops_->WriteAt(offset, bytes.data(), count, &done)
                    : ops_->Write(bytes.data(), count, &done);
    ASSERT_EQ(result, kVaultOk);
    ASSERT_EQ(done, count);
    ASSERT_EQ(pwrite(host_, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    // An empty write does not extend the file: at offset 500 of a 100-byte file, 0 bytes leave the
    // size at 100 and 10 bytes make it 510.
    if (count != 0 && offset + count > size_) size_ = offset + count;
    if (!at) position_ += count;
  }

  void Read(bool at) {
    at = at && ops_->HasPositionedCalls();
    uint64_t offset = at ? Offset() : position_;
    uint64_t length = Length();
    // One spare byte holds 0xEE as a guard. Reading 480 bytes at offset 90 of a 100-byte file
    // gives done 10, and got[10] must still be 0xEE.
    std::vector<uint8_t> got(length + 1, 0xEE);
    std::vector<uint8_t> expected(length, 0);
    ssize_t host = pread(host_, expected.data(), length, static_cast<off_t>(offset));
    ASSERT_GE(host, 0);
    uint32_t done = 0;
    uint32_t count = static_cast<uint32_t>(length);
    int result =
        at ? ops_->ReadAt(offset, got.data(), count, &done) : ops_->Read(got.data(), count, &done);
    // A read of 0 bytes past the end is no end-of-file case; it falls through and must succeed.
    if (offset >= size_ && length != 0) {
      ASSERT_EQ(result, ops_->EndOfFileResult()) << "offset " << offset << " size " << size_;
      ASSERT_EQ(done, 0u);
      return;
    }
    ASSERT_EQ(result, kVaultOk);
    ASSERT_EQ(done, static_cast<uint32_t>(host));
    ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + host, got.begin()))
        << "read of " << length << " at " << offset;
    ASSERT_EQ(got[done], 0xEE);
    if (!at) position_ += done;
  }

  void Resize() {
    uint64_t size = Pick(3) == 0 ? 0 : Offset();
    ASSERT_EQ(ops_->SetSize(size), kVaultOk);
    ASSERT_EQ(ftruncate(host_, static_cast<off_t>(size)), 0);
    // position_ stays as it was and may now lie past the end, where a nonempty plain read must
    // report the end of the file.
    size_ = size;
  }

  void SetEnd() {
    ASSERT_EQ(ops_->SetEnd(), kVaultOk);
    // The host descriptor has no matching position, so the cut goes to position_, which may also
    // extend the file.
    ASSERT_EQ(ftruncate(host_, static_cast<off_t>(position_)), 0);
    size_ = position_;
  }

  void CheckSizeAndEnd() {
    uint64_t size = 0;
    ASSERT_EQ(ops_->GetSize(&size), kVaultOk);
    ASSERT_EQ(size, size_);
    // Neither valid answer, so a call that leaves the flag unset is caught.
    uint8_t at_end = 0x11;
    if (ops_->IsAtEnd(&at_end)) {
      ASSERT_EQ(at_end, position_ >= size_ ? 0xFF : 0);
    }
    if (Pick(4) == 0) {
      ASSERT_EQ(ops_->Flush(), kVaultOk);
    }
  }

  HandleOps* ops_;
  int host_;
  uint32_t payload_;
  std::mt19937 random_;
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. The size is cast to
// 32 bits, so the file must be smaller than 4 GiB; an empty file skips the read and leaves done at
// 0.
inline std::vector<uint8_t> ReadWhole(VaultContext* context, const char16_t* path) {
  FileHandle* handle = nullptr;
  EXPECT_EQ(VaultApiOpenFile(context, path, 1, 0, 0, 0, nullptr, 0, 0, &handle), kVaultOk);
  uint64_t size = 0;
  EXPECT_EQ(VaultApiGetSize(handle, &size), kVaultOk);
  std::vector<uint8_t> bytes(size);
  uint32_t done = 0;
  if (size != 0) {
    EXPECT_EQ(VaultApiReadAt(handle, 0, bytes.data(), static_cast<uint32_t>(size), &done),
              kVaultOk);
  }
  EXPECT_EQ(done, size);
  EXPECT_EQ(VaultApiCloseFile(handle), kVaultOk);
  return bytes;
}

}  // namespace c_interface_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_API_C_INTERFACE_HANDLE_MODEL_H_
