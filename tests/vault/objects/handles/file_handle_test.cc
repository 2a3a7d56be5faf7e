// File handles on one vault: access rights and share modes, seeking,
// reading at and past the end, ranges past the largest file, allocation
// sizes, handles sharing a stream, what an unmount leaves a handle, a flush
// failure reaching every handle, and other transactions of the thread that
// holds unflushed writes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/vault/objects/handles/handle_vault.h"
#include "tests/vault/support/watchdog.h"
#include "vault/objects/compression_codecs.h"
#include "vault/objects/dir_find.h"
#include "vault/storage/compaction.h"
#include "vault/storage/file_times.h"

namespace corvenna {
namespace handles_test {
namespace {

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kPayload = kPageSize - 32;
constexpr uint64_t kLargestFile = 0xFFFFFFFEull * kPayload;

class FileHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(BuildTree(vault_, {"f", "g"}), kVaultOk);
  }

  // f holds size bytes of pattern seed, committed.
  void Fill(uint64_t size, uint32_t seed = 1) {
    HandlePtr handle;
    ASSERT_EQ(OpenHandle(vault_, "f", kReadWrite, &handle), kVaultOk);
    ASSERT_EQ(WriteAll(handle.get(), 0, Pattern(size, seed)), kVaultOk);
    ASSERT_EQ(FileHandleClose(handle.get()), kVaultOk);
  }

  HandlePtr Open(const HandleAccess& access, const std::string& path = "f") {
    HandlePtr handle;
    EXPECT_EQ(OpenHandle(vault_, path, access, &handle), kVaultOk);
    return handle;
  }

  ObjectVault vault_{kPageSize, 0};
};

using Call = std::function<int(FileHandle*)>;

struct NamedCall {
  const char* name;
  Call call;
};

std::vector<NamedCall> ChangingCalls() {
  static uint8_t byte = 7;
  static uint8_t buffer[16];
  static uint32_t done_count = 0;
  uint32_t* done = &done_count;
  return {
      {"write", [=](FileHandle* h) { return StreamWrite(h, &byte, 1, done); }},
      {"write at", [=](FileHandle* h) { return StreamWriteAt(h, 3, &byte, 1, done); }},
      {"set size", [](FileHandle* h) { return StreamSetSize(h, 10); }},
      {"set end", [](FileHandle* h) { return StreamSetEndAtPosition(h); }},
      {"set allocation", [](FileHandle* h) { return StreamSetAllocationSize(h, 90000); }},
      {"set encryption",
       [](FileHandle* h) {
         static const uint8_t password[] = {'p', 'w'};
         return StreamSetEncryption(h, 2, password, sizeof(password));
       }},
      {"set compression", [](FileHandle* h) { return StreamSetCompression(h, 3, 6, 16); }},
      {"read", [=](FileHandle* h) { return StreamRead(h, buffer, sizeof(buffer), done); }},
      {"read at", [=](FileHandle* h) { return StreamReadAt(h, 0, buffer, sizeof(buffer), done); }},
  };
}

bool NeedsRead(const std::string& name) {
  return name == "read" || name == "read at";
}

// Each call needing a right the handle lacks gives -31 and changes nothing:
// not the file, not the position.
TEST_F(FileHandles, MissingAccessRightRefusesTheCallAndChangesNothing) {
  Fill(100);
  const std::vector<uint8_t> before = FileBytes(vault_, "f");
  for (const HandleAccess& access : {kReadOnly, kWriteOnly, HandleAccess{}}) {
    for (const NamedCall& row : ChangingCalls()) {
      bool allowed = NeedsRead(row.name) ? access.can_read != 0 : access.can_write != 0;
      if (allowed) continue;
      SCOPED_TRACE(std::string(row.name) + " with read " + std::to_string(access.can_read) +
                   " write " + std::to_string(access.can_write));
      HandlePtr handle = Open(access);
      uint64_t position = 0;
      ASSERT_EQ(StreamSeek(handle.get(), 5, kSeekFromStart, &position), kVaultOk);
      EXPECT_EQ(row.call(handle.get()), kVaultAccessDenied);
      ASSERT_EQ(StreamGetPosition(handle.get(), &position), kVaultOk);
      EXPECT_EQ(position, 5u);
      EXPECT_EQ(FileHandleClose(handle.get()), kVaultOk);
      EXPECT_EQ(FileBytes(vault_, "f"), before);
    }
  }
  // A handle without rights still seeks, sizes and flushes.
  HandlePtr bare = Open(HandleAccess{});
  uint64_t value = 0;
  bool at_end = false;
  EXPECT_EQ(StreamGetSize(bare.get(), &value), kVaultOk);
  EXPECT_EQ(value, 100u);
  EXPECT_EQ(StreamSeek(bare.get(), 0, kSeekFromEnd, &value), kVaultOk);
  EXPECT_EQ(StreamIsAtEnd(bare.get(), &at_end), kVaultOk);
  EXPECT_TRUE(at_end);
  EXPECT_EQ(StreamGetAllocationSize(bare.get(), &value), kVaultOk);
  EXPECT_EQ(StreamFlush(bare.get()), kVaultOk);
}

struct ShareCase {
  HandleAccess first;
  HandleAccess second;
  int expected;
};

// A second handle may not read where the first denies reading, nor write
// where it denies writing; once the first is closed it may. A refused open
// leaves the stream's users as they were.
TEST_F(FileHandles, ShareModesOfOpenHandlesDecideLaterOpens) {
  const ShareCase cases[] = {
      {{1, 0, 0, 1}, {0, 1, 0, 0}, kVaultSharingViolation},
      {{1, 0, 0, 1}, {1, 0, 0, 0}, kVaultOk},
      {{1, 0, 1, 0}, {1, 0, 0, 0}, kVaultSharingViolation},
      {{1, 0, 1, 0}, {0, 1, 0, 0}, kVaultOk},
      {{0, 1, 1, 1}, {1, 1, 0, 0}, kVaultSharingViolation},
      {{0, 1, 1, 1}, {0, 0, 1, 1}, kVaultOk},
      {{1, 1, 0, 0}, {1, 1, 1, 1}, kVaultOk},
  };
  Fill(10);
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "first deny " << int(c.first.deny_read) << int(c.first.deny_write)
                 << " second wants " << int(c.second.can_read) << int(c.second.can_write));
    HandlePtr first = Open(c.first);
    HandlePtr second;
    EXPECT_EQ(OpenHandle(vault_, "f", c.second, &second), c.expected);
    EXPECT_EQ(second == nullptr, c.expected != kVaultOk);
    ObjectNode* node = HoldPath(vault_, "f");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->stream, nullptr);
    EXPECT_EQ(node->stream->users, c.expected == kVaultOk ? 2u : 1u);
    EXPECT_EQ(FileHandleClose(first.get()), kVaultOk);
    if (c.expected != kVaultOk) {
      EXPECT_EQ(OpenHandle(vault_, "f", c.second, &second), kVaultOk);
    }
    EXPECT_EQ(FileHandleClose(second.get()), kVaultOk);
    EXPECT_EQ(node->stream, nullptr);
    EXPECT_EQ(node->flags & (kNodeStreamAttached | kNodeStreamOpen), 0u);
    ObjectRelease(node, 0, nullptr);
  }
}

struct SeekCase {
  uint64_t start;
  int64_t offset;
  uint32_t origin;
  int expected;
  uint64_t position;  // afterwards
};

// Seeks against a 100-byte file: the position may pass the end, never go
// below 0 or past 2^64 - 1; a refused seek leaves the position.
TEST_F(FileHandles, SeekMovesThePositionOrRefusesAndLeavesIt) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const SeekCase cases[] = {
      {40, 10, kSeekFromStart, kVaultOk, 10},
      {40, -1, kSeekFromStart, kVaultInvalidParameter, 40},
      {40, -40, kSeekFromPosition, kVaultOk, 0},
      {40, -41, kSeekFromPosition, kVaultInvalidParameter, 40},
      {40, 7, kSeekFromPosition, kVaultOk, 47},
      {40, 0, kSeekFromEnd, kVaultOk, 100},
      {40, 10, kSeekFromEnd, kVaultOk, 110},
      {40, -100, kSeekFromEnd, kVaultOk, 0},
      {40, -101, kSeekFromEnd, kVaultInvalidParameter, 40},
      {40, 0, 3, kVaultInvalidParameter, 40},
      {kMax, kMax, kSeekFromPosition, kVaultOk, 0xFFFFFFFFFFFFFFFEull},
      {0xFFFFFFFFFFFFFFFEull, 1, kSeekFromPosition, kVaultOk, 0xFFFFFFFFFFFFFFFFull},
      {0xFFFFFFFFFFFFFFFEull, 2, kSeekFromPosition, kVaultInvalidParameter, 0xFFFFFFFFFFFFFFFEull},
  };
  Fill(100);
  HandlePtr handle = Open(kReadOnly);
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "from " << c.start << " by " << c.offset << " origin " << c.origin);
    uint64_t position = 0;
    // The start, in steps of at most 2^63 - 1.
    ASSERT_EQ(StreamSeek(handle.get(), static_cast<int64_t>(std::min<uint64_t>(c.start, kMax)),
                         kSeekFromStart, &position),
              kVaultOk);
    if (c.start > static_cast<uint64_t>(kMax)) {
      ASSERT_EQ(StreamSeek(handle.get(), static_cast<int64_t>(c.start - kMax), kSeekFromPosition,
                           &position),
                kVaultOk);
    }
    ASSERT_EQ(position, c.start);
    EXPECT_EQ(StreamSeek(handle.get(), c.offset, c.origin, &position), c.expected);
    EXPECT_EQ(position, c.position);
    ASSERT_EQ(StreamGetPosition(handle.get(), &position), kVaultOk);
    EXPECT_EQ(position, c.position);
  }
}

// A write 10 bytes past the end leaves a hole of zeros, before and after
// the data is committed and read back from a fresh mount.
TEST_F(FileHandles, WritePastTheEndLeavesAHoleOfZeros) {
  Fill(100);
  std::vector<uint8_t> expected = Pattern(100, 1);
  expected.resize(111, 0);
  expected[110] = 0x5A;
  {
    HandlePtr handle = Open(kReadWrite);
    uint64_t position = 0;
    uint32_t written = 0;
    ASSERT_EQ(StreamSeek(handle.get(), 10, kSeekFromEnd, &position), kVaultOk);
    ASSERT_EQ(StreamWrite(handle.get(), &expected[110], 1, &written), kVaultOk);
    EXPECT_EQ(written, 1u);
    uint64_t size = 0;
    ASSERT_EQ(StreamGetSize(handle.get(), &size), kVaultOk);
    EXPECT_EQ(size, 111u);
    ASSERT_EQ(StreamGetPosition(handle.get(), &position), kVaultOk);
    EXPECT_EQ(position, 111u);
    std::vector<uint8_t> read;
    ASSERT_EQ(ReadUpTo(handle.get(), 0, 200, &read), kVaultOk);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(FileHandleClose(handle.get()), kVaultOk);
  }
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_EQ(FileBytes(vault_, "f"), expected);
}

// Reading at the end gives -11 and leaves the position; a read crossing it
// returns the bytes before it and stops there.
TEST_F(FileHandles, ReadsStopAtTheEndOfTheFile) {
  const uint64_t size = 3 * kPayload + 17;  // in blocks, the end inside one
  Fill(size);
  const std::vector<uint8_t> content = Pattern(size, 1);
  HandlePtr handle = Open(kReadOnly);
  std::vector<uint8_t> buffer(kPayload);
  uint64_t position = 0;
  uint32_t done = 99;
  bool at_end = true;
  ASSERT_EQ(StreamSeek(handle.get(), -100, kSeekFromEnd, &position), kVaultOk);
  EXPECT_EQ(StreamIsAtEnd(handle.get(), &at_end), kVaultOk);
  EXPECT_FALSE(at_end);
  ASSERT_EQ(StreamRead(handle.get(), buffer.data(), kPayload, &done), kVaultOk);
  EXPECT_EQ(done, 100u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, content.end() - 100));
  EXPECT_EQ(StreamIsAtEnd(handle.get(), &at_end), kVaultOk);
  EXPECT_TRUE(at_end);
  EXPECT_EQ(StreamRead(handle.get(), buffer.data(), 1, &done), kVaultSeekBeyondEof);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(StreamReadAt(handle.get(), size + 5, buffer.data(), 1, &done), kVaultSeekBeyondEof);
  ASSERT_EQ(StreamGetPosition(handle.get(), &position), kVaultOk);
  EXPECT_EQ(position, size);
}

// A file holds at most 0xFFFFFFFE blocks: a range that passes that, or
// whose end overflows, is refused with -24 and changes nothing.
TEST_F(FileHandles, RangesPastTheLargestFileAreRefused) {
  Fill(100);
  HandlePtr handle = Open(kReadWrite);
  uint8_t byte = 1;
  uint32_t done = 5;
  const std::pair<uint64_t, uint32_t> ranges[] = {
      {std::numeric_limits<uint64_t>::max(), 1},
      {std::numeric_limits<uint64_t>::max() - 1, 4},
      {kLargestFile, 1},
      {kLargestFile - 1, 2},
  };
  for (const auto& [offset, length] : ranges) {
    SCOPED_TRACE(::testing::Message() << offset << " + " << length);
    std::vector<uint8_t> data(length, byte);
    EXPECT_EQ(StreamWriteAt(handle.get(), offset, data.data(), length, &done),
              kVaultInvalidParameter);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(StreamReadAt(handle.get(), offset, data.data(), length, &done),
              kVaultInvalidParameter);
  }
  // At the position too, which then stays.
  uint64_t position = 0;
  ASSERT_EQ(StreamSeek(handle.get(), static_cast<int64_t>(kLargestFile), kSeekFromStart, &position),
            kVaultOk);
  EXPECT_EQ(StreamWrite(handle.get(), &byte, 1, &done), kVaultInvalidParameter);
  ASSERT_EQ(StreamSeek(handle.get(), 1, kSeekFromPosition, &position), kVaultOk);
  EXPECT_EQ(StreamSetEndAtPosition(handle.get()), kVaultInvalidParameter);
  EXPECT_EQ(StreamSetSize(handle.get(), kLargestFile + 1), kVaultInvalidParameter);
  EXPECT_EQ(StreamSetAllocationSize(handle.get(), kLargestFile + 1), kVaultInvalidParameter);
  ASSERT_EQ(StreamGetPosition(handle.get(), &position), kVaultOk);
  EXPECT_EQ(position, kLargestFile + 1);
  // Inside the largest file a read past the end is the usual -11.
  EXPECT_EQ(StreamReadAt(handle.get(), kLargestFile - 1, &byte, 1, &done), kVaultSeekBeyondEof);
  uint64_t size = 0;
  ASSERT_EQ(StreamGetSize(handle.get(), &size), kVaultOk);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(FileHandleClose(handle.get()), kVaultOk);
  EXPECT_EQ(FileBytes(vault_, "f"), Pattern(100, 1));
}

// Raising the allocation keeps the logical size; an allocation below the
// size truncates the file to it.
TEST_F(FileHandles, AllocationSizeGrowsWithoutSizeAndTruncatesBelowIt) {
  const uint64_t size = 2 * kPayload + 5;
  Fill(size);
  HandlePtr handle = Open(kReadWrite);
  uint64_t value = 0;
  ASSERT_EQ(StreamSetAllocationSize(handle.get(), 10 * kPayload), kVaultOk);
  ASSERT_EQ(StreamGetSize(handle.get(), &value), kVaultOk);
  EXPECT_EQ(value, size);
  ASSERT_EQ(StreamGetAllocationSize(handle.get(), &value), kVaultOk);
  EXPECT_GE(value, 10u * kPayload);
  ASSERT_EQ(StreamFlush(handle.get()), kVaultOk);
  ASSERT_EQ(StreamGetSize(handle.get(), &value), kVaultOk);
  EXPECT_EQ(value, size);
  ASSERT_EQ(StreamSetAllocationSize(handle.get(), kPayload + 1), kVaultOk);
  ASSERT_EQ(StreamGetSize(handle.get(), &value), kVaultOk);
  EXPECT_EQ(value, kPayload + 1);
  EXPECT_EQ(FileHandleClose(handle.get()), kVaultOk);
  std::vector<uint8_t> expected = Pattern(size, 1);
  expected.resize(kPayload + 1);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_EQ(FileBytes(vault_, "f"), expected);
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
}

// Handles of one file share its unflushed data, each at its own position;
// the stream goes with the last handle, and what they wrote is committed.
TEST_F(FileHandles, HandlesShareOneStreamAndTheLastCloseCommits) {
  HandlePtr writer = Open(kReadWrite);
  HandlePtr reader = Open(kReadOnly);
  const std::vector<uint8_t> data = Pattern(5 * kPayload, 3);
  uint32_t done = 0;
  ASSERT_EQ(StreamWrite(writer.get(), data.data(), static_cast<uint32_t>(data.size()), &done),
            kVaultOk);
  std::vector<uint8_t> read(data.size());
  ASSERT_EQ(StreamRead(reader.get(), read.data(), 10, &done), kVaultOk);
  uint64_t writer_at = 0;
  uint64_t reader_at = 0;
  ASSERT_EQ(StreamGetPosition(writer.get(), &writer_at), kVaultOk);
  ASSERT_EQ(StreamGetPosition(reader.get(), &reader_at), kVaultOk);
  EXPECT_EQ(writer_at, data.size());
  EXPECT_EQ(reader_at, 10u);
  EXPECT_EQ(FileHandleClose(writer.get()), kVaultOk);
  ASSERT_EQ(
      StreamRead(reader.get(), read.data() + 10, static_cast<uint32_t>(data.size() - 10), &done),
      kVaultOk);
  EXPECT_EQ(read, data);
  ObjectNode* node = HoldPath(vault_, "f");
  ASSERT_NE(node, nullptr);
  EXPECT_NE(node->stream, nullptr);
  EXPECT_EQ(FileHandleClose(reader.get()), kVaultOk);
  EXPECT_EQ(node->stream, nullptr);
  ObjectRelease(node, 0, nullptr);
  // A closed handle stays closed.
  EXPECT_EQ(StreamGetSize(reader.get(), &reader_at), kVaultFileClosedUnexpectedly);
  EXPECT_EQ(FileHandleClose(reader.get()), kVaultOk);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_EQ(FileBytes(vault_, "f"), data);
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
}

// A handle's information is the open stream's, unflushed writes and their
// time included; names, paths, link targets, locale texts and listing
// flags are refused.
TEST_F(FileHandles, GetInfoReportsTheOpenStreamAndRefusesListingBits) {
  Fill(10);
  HandlePtr handle = Open(kReadWrite);
  FindData data{};
  for (uint32_t refused : {0x1u, 0x2u, 0x40u, 0x100u, 0x1000u, 0x2000u, 0x4u | 0x2u}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(StreamGetInfo(handle.get(), refused, &data), kVaultInvalidParameter);
  }
  ASSERT_EQ(StreamGetInfo(handle.get(), kFindAttributes | kFindTimes, &data), kVaultOk);
  const FileTicks stored_modification = data.modification;
  const uint32_t object_id = data.object_id;
  EXPECT_NE(object_id, 0u);
  EXPECT_NE(data.attributes & kAttrFile, 0u);
  const FileTicks before_write = TicksNow();
  ASSERT_EQ(WriteAll(handle.get(), 0, Pattern(3 * kPayload + 1, 2)), kVaultOk);
  ASSERT_EQ(StreamGetInfo(handle.get(), kFindAttributes | kFindSizes | kFindTimes, &data),
            kVaultOk);
  EXPECT_EQ(data.object_id, object_id);
  EXPECT_EQ(data.logical_size, 3u * kPayload + 1);
  EXPECT_GE(data.allocated_size, 3u * kPayload + 1);
  EXPECT_GE(data.modification, before_write);
  EXPECT_GE(data.modification, stored_modification);
  EXPECT_EQ(data.name, nullptr);
  EXPECT_EQ(data.full_path, nullptr);
  FindDataClear(&data);
  EXPECT_EQ(FileHandleClose(handle.get()), kVaultOk);
}

// Corruption met by one call stays pending on the stream: every later call
// on any of its handles and their closes give -3; once they are all closed
// a new handle starts clean and reaches the undamaged blocks.
TEST_F(FileHandles, CorruptionMetByOneCallStaysPendingUntilTheLastClose) {
  const std::vector<uint8_t> data = Pattern(3 * kPayload, 8);
  Fill(data.size(), 8);
  ASSERT_EQ(vault_.Close(), kVaultOk);
  std::vector<uint8_t> image = vault_.storage().DurableBytes();
  size_t damaged = 0;
  for (size_t page = 0; page + kPageSize <= image.size(); page += kPageSize) {
    if (std::equal(data.begin() + kPayload, data.begin() + kPayload + 64,
                   image.begin() + page + 32))
      damaged = page;
  }
  ASSERT_NE(damaged, 0u) << "the second block's page";
  image[damaged + 100] ^= 0xFF;
  ASSERT_EQ(vault_.Mount(image, vault_.root_page()), kVaultOk);

  HandlePtr first = Open(kReadOnly);
  HandlePtr second = Open(kReadWrite);
  std::vector<uint8_t> read;
  EXPECT_EQ(ReadUpTo(first.get(), kPayload, 10, &read), kVaultCorrupted);
  uint64_t size = 0;
  EXPECT_EQ(StreamGetSize(first.get(), &size), kVaultCorrupted);
  EXPECT_EQ(ReadUpTo(second.get(), 0, 10, &read), kVaultCorrupted);
  EXPECT_EQ(WriteAll(second.get(), 0, {1, 2, 3}), kVaultCorrupted);
  HandlePtr third;
  EXPECT_EQ(OpenHandle(vault_, "f", kReadOnly, &third), kVaultCorrupted);
  EXPECT_EQ(FileHandleClose(first.get()), kVaultCorrupted);
  EXPECT_EQ(FileHandleClose(second.get()), kVaultCorrupted);

  HandlePtr fresh = Open(kReadOnly);
  ASSERT_EQ(ReadUpTo(fresh.get(), 0, 10, &read), kVaultOk);
  EXPECT_TRUE(std::equal(read.begin(), read.end(), data.begin()));
  EXPECT_EQ(ReadUpTo(fresh.get(), 2 * kPayload, 10, &read), kVaultOk);
  EXPECT_EQ(ReadUpTo(fresh.get(), kPayload, 10, &read), kVaultCorrupted);
}

// Compaction moves the record page and the data and map pages of a file
// whose handle stays open across it: the handle goes on reading and writing
// the moved pages.
TEST_F(FileHandles, CompactionMovesTheDataOfAFileWithAnOpenHandle) {
  ASSERT_EQ(BuildTree(vault_, {"filler"}), kVaultOk);
  {
    HandlePtr filler = Open(kReadWrite, "filler");
    ASSERT_EQ(WriteAll(filler.get(), 0, Pattern(60 * kPayload, 1)), kVaultOk);
    ASSERT_EQ(FileHandleClose(filler.get()), kVaultOk);
  }
  // Made after the filler: every page of it lies above the pages freed.
  ASSERT_EQ(BuildTree(vault_, {"late"}), kVaultOk);
  std::vector<uint8_t> data = Pattern(20 * kPayload, 2);
  HandlePtr handle = Open(kReadWrite, "late");
  ASSERT_EQ(WriteAll(handle.get(), 0, data), kVaultOk);
  ASSERT_EQ(StreamFlush(handle.get()), kVaultOk);
  ObjectNode* late = HoldPath(vault_, "late");
  ASSERT_NE(late, nullptr);
  const uint32_t record_page_before = late->Key();
  ObjectNode* filler = HoldPath(vault_, "filler");
  ASSERT_NE(filler, nullptr);
  {
    PlatMutexGuard guard(&vault_.registry()->mutex);
    filler->flags |= kNodeDeleteOnRelease;
  }
  ObjectRelease(filler, 0, nullptr);
  uint32_t size = 0;
  uint32_t moved = 0;
  ASSERT_EQ(TxnManagerCompact(vault_.manager(), 0, 0, &size, &moved, 0, nullptr, nullptr),
            kVaultOk);
  EXPECT_GE(moved, 20u);
  EXPECT_LT(late->Key(), record_page_before);
  ObjectRelease(late, 0, nullptr);
  std::vector<uint8_t> read;
  ASSERT_EQ(ReadUpTo(handle.get(), 0, static_cast<uint32_t>(data.size()), &read), kVaultOk);
  EXPECT_EQ(read, data);
  const std::vector<uint8_t> piece = Pattern(3 * kPayload, 3);
  ASSERT_EQ(WriteAll(handle.get(), 5 * kPayload + 7, piece), kVaultOk);
  std::copy(piece.begin(), piece.end(), data.begin() + 5 * kPayload + 7);
  ASSERT_EQ(WriteAll(handle.get(), data.size(), piece), kVaultOk);
  data.insert(data.end(), piece.begin(), piece.end());
  EXPECT_EQ(FileHandleClose(handle.get()), kVaultOk);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_EQ(FileBytes(vault_, "late"), data);
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
}

std::vector<NamedCall> EveryCall() {
  std::vector<NamedCall> calls = ChangingCalls();
  static uint64_t value = 0;
  static bool flag = false;
  calls.push_back({"seek", [](FileHandle* h) { return StreamSeek(h, 0, 0, &value); }});
  calls.push_back({"position", [](FileHandle* h) { return StreamGetPosition(h, &value); }});
  calls.push_back({"at end", [](FileHandle* h) { return StreamIsAtEnd(h, &flag); }});
  calls.push_back({"size", [](FileHandle* h) { return StreamGetSize(h, &value); }});
  calls.push_back({"allocation", [](FileHandle* h) { return StreamGetAllocationSize(h, &value); }});
  calls.push_back({"flush", [](FileHandle* h) { return StreamFlush(h); }});
  calls.push_back({"info", [](FileHandle* h) {
                     FindData data{};
                     return StreamGetInfo(h, kFindSizes, &data);
                   }});
  return calls;
}

// An unmount closes every handle's stream (committing what they wrote):
// from then on every call gives -29 and closing gives 0.
TEST_F(FileHandles, AfterUnmountEveryCallIsClosedAndCloseSucceeds) {
  HandlePtr first = Open(kReadWrite);
  HandlePtr second = Open(kReadOnly);
  HandlePtr other = Open(kReadWrite, "g");
  const std::vector<uint8_t> data = Pattern(2 * kPayload, 9);
  ASSERT_EQ(WriteAll(first.get(), 0, data), kVaultOk);
  ASSERT_EQ(vault_.Close(), kVaultOk);
  for (FileHandle* handle : {first.get(), second.get(), other.get()}) {
    for (const NamedCall& row : EveryCall()) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(row.call(handle), kVaultFileClosedUnexpectedly);
    }
    EXPECT_EQ(FileHandleClose(handle), kVaultOk);
  }
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_EQ(FileBytes(vault_, "f"), data);
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
}

// after has the size of old or of new, and each block of it is that block
// of old or of new (zeros past either's end).
void ExpectOldOrNewBlocks(const std::vector<uint8_t>& after, const std::vector<uint8_t>& old,
                          const std::vector<uint8_t>& fresh) {
  ASSERT_TRUE(after.size() == old.size() || after.size() == fresh.size()) << after.size();
  auto block_of = [](const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
    std::vector<uint8_t> block(end - begin, 0);
    for (size_t i = begin; i < end && i < bytes.size(); ++i) block[i - begin] = bytes[i];
    return block;
  };
  for (size_t begin = 0; begin < after.size(); begin += kPayload) {
    size_t end = std::min<size_t>(begin + kPayload, after.size());
    std::vector<uint8_t> block = block_of(after, begin, end);
    EXPECT_TRUE(block == block_of(old, begin, end) || block == block_of(fresh, begin, end))
        << "block " << begin / kPayload << " is neither old nor new";
  }
}

// The nth storage write of a flush fails: the error reaches every handle of
// the stream and their closes, and a later mount reads what was committed
// before (a data page written in place may hold its new bytes). Each n up
// to the first flush that needs no more writes.
TEST_F(FileHandles, FlushFailureReachesEveryHandleAndTheClose) {
  const std::vector<uint8_t> committed = Pattern(3 * kPayload, 4);
  Fill(committed.size(), 4);
  std::vector<uint8_t> written = committed;
  written.resize(kPayload / 2);
  const std::vector<uint8_t> overwrite = Pattern(4 * kPayload, 5);
  written.insert(written.end(), overwrite.begin(), overwrite.end());
  bool flush_completed = false;
  int failed_flushes = 0;
  for (int nth = 1; !flush_completed && nth < 200; ++nth) {
    SCOPED_TRACE(::testing::Message() << "write " << nth);
    ASSERT_EQ(vault_.Reopen(), kVaultOk);
    HandlePtr writer = Open(kReadWrite);
    HandlePtr reader = Open(kReadOnly);
    ASSERT_EQ(WriteAll(writer.get(), kPayload / 2, overwrite), kVaultOk);
    vault_.storage().FailOperation(CrashStorage::Op::kWrite, nth, 5, false);
    int failure = StreamFlush(writer.get());
    vault_.storage().ClearFailure();
    if (failure == kVaultOk) {
      flush_completed = true;
      continue;
    }
    failed_flushes = nth;
    uint64_t size = 0;
    uint8_t byte = 0;
    uint32_t done = 0;
    EXPECT_EQ(StreamGetSize(reader.get(), &size), failure);
    EXPECT_EQ(StreamReadAt(reader.get(), 0, &byte, 1, &done), failure);
    EXPECT_EQ(StreamWriteAt(writer.get(), 0, &byte, 1, &done), failure);
    EXPECT_EQ(StreamFlush(writer.get()), failure);
    EXPECT_EQ(FileHandleClose(writer.get()), failure);
    EXPECT_EQ(FileHandleClose(reader.get()), failure);
    // The vault may have given up on the session; its image still opens
    // with the size of before or of the writes, and data pages written in
    // place keep, block by block, their old or their new bytes.
    vault_.Close();
    ASSERT_EQ(vault_.Reopen(), kVaultOk);
    ExpectOldOrNewBlocks(FileBytes(vault_, "f"), committed, written);
    EXPECT_EQ(vault_.Walk(), walker::Problems{});
  }
  EXPECT_TRUE(flush_completed);
  std::printf("flush failures injected at writes 1 to %d\n", failed_flushes);
}

// While a handle holds unflushed writes, the same thread's other
// transactions read the file's records and rename its entry.
TEST_F(FileHandles, SameThreadTransactionsCompleteBesideUnflushedWrites) {
  Fill(kPayload + 10);
  Watchdog watchdog("transactions beside unflushed writes", std::chrono::seconds(60));
  HandlePtr handle = Open(kReadWrite);
  const std::vector<uint8_t> data = Pattern(3 * kPayload, 6);
  ASSERT_EQ(WriteAll(handle.get(), 0, data), kVaultOk);
  ObjectNode* node = HoldPath(vault_, "f");
  ASSERT_NE(node, nullptr);
  ObjectInfoRecord info{};
  EXPECT_EQ(vault_.Run([&](Transaction* t) { return ObjectReadInfo(node, t, &info); }, false),
            kVaultOk);
  EXPECT_NE(info.attributes & kAttrFile, 0u);
  DataStreamRecord record{};
  EXPECT_EQ(
      vault_.Run([&](Transaction* t) { return ObjectReadStreamRecord(node, t, &record); }, false),
      kVaultOk);
  EXPECT_EQ(vault_.Run([&](Transaction* t) {
    return DirRenameEntry(vault_.root(), t, u"f", 1, u"renamed", 7);
  }),
            kVaultOk);
  ObjectRelease(node, 0, nullptr);
  ASSERT_EQ(StreamFlush(handle.get()), kVaultOk);
  EXPECT_EQ(FileHandleClose(handle.get()), kVaultOk);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_EQ(FileBytes(vault_, "renamed"), data);
  EXPECT_EQ(HoldPath(vault_, "f"), nullptr);
}

}  // namespace
}  // namespace handles_test
}  // namespace corvenna
