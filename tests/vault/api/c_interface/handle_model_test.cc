// File handles through the C functions against a host file driven with
// pread, pwrite and ftruncate: seeded random seeks from every origin
// (negative offsets included), writes past the end leaving holes, size
// changes and reads, at the smallest and largest page sizes with lengths
// around one page's payload. Every read agrees, and both files end equal,
// also after the vault is closed and reopened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/vault/api/c_interface/c_interface_fixture.h"

namespace corvenna {
namespace c_interface_test {
namespace {

constexpr int kSteps = 600;

class HandleModel {
 public:
  HandleModel(FileHandle* handle, int host, uint32_t payload, uint32_t seed)
      : handle_(handle), host_(host), payload_(payload), random_(seed) {}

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
    uint64_t base = Pick(2) == 0 ? size_ : Pick(4) * uint64_t{payload_};
    return base + Length();
  }

  void Seek() {
    uint32_t origin = Pick(3);
    uint64_t base = origin == 0 ? 0 : origin == 1 ? position_ : size_;
    int64_t offset = static_cast<int64_t>(Length()) * (Pick(2) == 0 ? 1 : -1);
    int64_t target = static_cast<int64_t>(base) + offset;
    uint64_t moved = 0;
    int result = VaultApiSeek(handle_, offset, origin, &moved);
    if (target < 0) {
      ASSERT_EQ(result, kVaultInvalidParameter) << "origin " << origin << " offset " << offset;
    } else {
      ASSERT_EQ(result, kVaultOk);
      position_ = static_cast<uint64_t>(target);
    }
    ASSERT_EQ(moved, position_);
    uint64_t now = 0;
    ASSERT_EQ(VaultApiGetPosition(handle_, &now), kVaultOk);
    ASSERT_EQ(now, position_);
  }

  std::vector<uint8_t> Bytes(uint64_t length) {
    std::vector<uint8_t> bytes(length);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random_());
    return bytes;
  }

  void Write(bool at) {
    uint64_t offset = at ? Offset() : position_;
    std::vector<uint8_t> bytes = Bytes(Length());
    uint32_t done = 0;
    uint32_t count = static_cast<uint32_t>(bytes.size());
    int result = at ? VaultApiWriteAt(handle_, offset, bytes.data(), count, &done)
                    : VaultApiWrite(handle_, bytes.data(), count, &done);
    ASSERT_EQ(result, kVaultOk);
    ASSERT_EQ(done, count);
    ASSERT_EQ(pwrite(host_, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    if (count != 0 && offset + count > size_) size_ = offset + count;
    if (!at) position_ += count;
  }

  void Read(bool at) {
    uint64_t offset = at ? Offset() : position_;
    uint64_t length = Length();
    std::vector<uint8_t> got(length + 1, 0xEE);
    std::vector<uint8_t> expected(length, 0);
    ssize_t host = pread(host_, expected.data(), length, static_cast<off_t>(offset));
    ASSERT_GE(host, 0);
    uint32_t done = 0;
    uint32_t count = static_cast<uint32_t>(length);
    int result = at ? VaultApiReadAt(handle_, offset, got.data(), count, &done)
                    : VaultApiRead(handle_, got.data(), count, &done);
    if (offset >= size_ && length != 0) {
      ASSERT_EQ(result, kVaultSeekBeyondEof) << "offset " << offset << " size " << size_;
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
    ASSERT_EQ(VaultApiSetSize(handle_, size), kVaultOk);
    ASSERT_EQ(ftruncate(host_, static_cast<off_t>(size)), 0);
    size_ = size;
  }

  void SetEnd() {
    ASSERT_EQ(VaultApiSetEnd(handle_), kVaultOk);
    ASSERT_EQ(ftruncate(host_, static_cast<off_t>(position_)), 0);
    size_ = position_;
  }

  void CheckSizeAndEnd() {
    uint64_t size = 0;
    ASSERT_EQ(VaultApiGetSize(handle_, &size), kVaultOk);
    ASSERT_EQ(size, size_);
    uint8_t at_end = 0x11;
    ASSERT_EQ(VaultApiIsAtEnd(handle_, &at_end), kVaultOk);
    ASSERT_EQ(at_end, position_ >= size_ ? 0xFF : 0);
    if (Pick(4) == 0) {
      ASSERT_EQ(VaultApiFlushFile(handle_), kVaultOk);
    }
  }

  FileHandle* handle_;
  int host_;
  uint32_t payload_;
  std::mt19937 random_;
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

std::vector<uint8_t> ReadWhole(VaultContext* context, const char16_t* path) {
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

class HandleModelTest : public testing::TestWithParam<uint32_t> {};

TEST_P(HandleModelTest, EveryReadAgreesWithAHostFileAndBothEndEqual) {
  uint32_t page_size = GetParam();
  uint32_t seed = std::random_device{}();
  std::cout << "seed " << seed << " page size " << page_size << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  ScratchDir scratch;
  std::string path = scratch.File("v");
  VaultOptions options;
  options.page_size = page_size;
  VaultContext* context = nullptr;
  ASSERT_EQ(Create(path, options, &context), kVaultOk);
  Vault vault(context);
  FileHandle* handle = nullptr;
  ASSERT_EQ(VaultApiCreateFile(context, u"/model", 1, 1, 0, 0, 1, 0, 0644, 0, 0, 0, nullptr, 0, 0,
                               0, 0, &handle),
            kVaultOk);
  int host = open(scratch.File("host").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(host, 0);
  HandleModel model(handle, host, page_size - 32, seed);
  for (int step = 0; step < kSteps && !testing::Test::HasFatalFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    model.Step();
  }
  ASSERT_EQ(VaultApiCloseFile(handle), kVaultOk);
  close(host);
  std::vector<uint8_t> expected = ReadHostFile(scratch.File("host"));
  ASSERT_EQ(expected.size(), model.size());
  EXPECT_TRUE(ReadWhole(context, u"/model") == expected);

  ASSERT_EQ(VaultApiClose(vault.release()), kVaultOk);
  ASSERT_EQ(Open(path, options, &context), kVaultOk);
  vault.reset(context);
  EXPECT_TRUE(ReadWhole(context, u"/model") == expected);
}

INSTANTIATE_TEST_SUITE_P(PageSizes, HandleModelTest, testing::Values(512u, 65536u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return "page" + std::to_string(info.param);
                         });

TEST(HandleTest, NullHandleIsRefused) {
  uint64_t value = 0;
  uint32_t done = 0;
  uint8_t flag = 0;
  char buffer[4];
  FindData data{};
  EXPECT_EQ(VaultApiCloseFile(nullptr), kVaultInvalidHandle);
  EXPECT_EQ(VaultApiSeek(nullptr, 0, 0, &value), kVaultInvalidHandle);
  EXPECT_EQ(VaultApiRead(nullptr, buffer, 4, &done), kVaultInvalidHandle);
  EXPECT_EQ(VaultApiWriteAt(nullptr, 0, buffer, 4, &done), kVaultInvalidHandle);
  EXPECT_EQ(VaultApiIsAtEnd(nullptr, &flag), kVaultInvalidHandle);
  EXPECT_EQ(VaultApiGetHandleInfo(nullptr, 8, &data), kVaultInvalidHandle);
  EXPECT_EQ(VaultApiFlushFile(nullptr), kVaultInvalidHandle);
}

}  // namespace
}  // namespace c_interface_test
}  // namespace corvenna
