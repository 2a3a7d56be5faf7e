/*
 * Tests the buffered stream that keeps block data in host files, using real files in a scratch
 * directory. Fixed cases plant and read those files from outside the stream, which tells bytes on
 * disk from bytes still held in its buffer. A random run puts the stream and a byte model through
 * the same steps and compares position, descriptor and disk after each one. Another fixture lowers
 * the process's file size limit to get real failures in the middle of a transfer, and the last
 * cases cover refused paths and what deletion leaves in place. The tests rely on /proc, POSIX
 * permissions and resource limits.
 */
#include "cache/engine/block_data_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/base/result_codes.h"
#include "tests/support/model_seed.h"
#include "tests/support/scratch_dir.h"

namespace corvenna {
namespace {

using Bytes = std::vector<uint8_t>;
using Origin = Stream::Origin;
namespace fs = std::filesystem;

constexpr char kDirectoryPath[] = "/{0f8fad5b-d9cb-469f-a165-70867728950e}";
constexpr char kBlockName[] = "0000000000100000";
constexpr int64_t kBuffer = BlockDataFile::kBufferSize;

// The same size and seed give the same bytes on every run, because the standard fixes the output
// of std::mt19937.
Bytes Pattern(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// Opens at the end so that tellg gives the size. It reads through a descriptor of its own and so
// sees only what the stream has handed to the host. A missing file and an empty one both come back
// as no bytes.
Bytes ReadHostFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return {};
  Bytes bytes(static_cast<size_t>(file.tellg()));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Opening this way cuts an existing file to nothing first, so the file ends up holding exactly
// these bytes.
void WriteHostFile(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

int Write(Stream& stream, const Bytes& bytes, int* done = nullptr) {
  int ignored = 0;
  return stream.Write(std::as_bytes(std::span(bytes)), done ? done : &ignored);
}

// The bytes a read delivered, or the code of a failed one.
struct ReadResult {
  int code;
  Bytes bytes;
};

// A read that leaves done at -1 yields no bytes, and a short read yields just the part that
// arrived.
ReadResult Read(Stream& stream, size_t count) {
  Bytes bytes(count);
  int done = -1;
  int code = stream.Read(std::as_writable_bytes(std::span(bytes)), &done);
  bytes.resize(static_cast<size_t>(std::max(done, 0)));
  return {code, bytes};
}

// Folds a failure into the returned value so that one comparison covers both: EINVAL, 22 on Linux,
// comes back as -1022, which no position can equal.
int64_t SeekTo(Stream& stream, int64_t offset, Origin origin = Origin::kBegin) {
  int64_t position = -1;
  int code = stream.Seek(offset, origin, &position);
  return code == 0 ? position : -1000 - code;
}

class BlockDataFileTest : public testing::Test {
 protected:
  // The location lies one level below the scratch directory, which leaves room for files beside
  // it. The block directory is not made here, since making it is the stream's work.
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    location_ = scratch_.File("location");
    ASSERT_TRUE(fs::create_directory(location_));
  }

  // The stream is returned even when its open failed, so callers check IsOpen or the last error
  // themselves.
  std::unique_ptr<BlockDataFile> OpenBlock(bool read = true, bool write = true,
                                           const char* name = kBlockName) {
    return std::make_unique<BlockDataFile>(location_.c_str(), kDirectoryPath, name, read, write);
  }
  std::string DataDirectory() const { return location_ + kDirectoryPath; }
  std::string DataFile(const char* name = kBlockName) const { return DataDirectory() + "/" + name; }
  // A block file holding bytes, written outside the stream.
  void PlantBlock(const Bytes& bytes) {
    // No stream has been opened yet at this point, so the block directory has to be made here.
    fs::create_directories(DataDirectory());
    WriteHostFile(DataFile(), bytes);
  }

  ScratchDir scratch_;
  std::string location_;
};

// --- Layout and lifetime --------------------------------------------------

// The directory path begins with "/", so the stream joins location + "//" +
// the file's directory: to the host the same directory as with one slash.
TEST_F(BlockDataFileTest, NewBlockMakesOwnerOnlyDirectoryAndFile) {
  auto block = OpenBlock();
  ASSERT_TRUE(block->IsOpen()) << block->GetLastErrorCode();
  Bytes data = Pattern(100, 1);
  ASSERT_EQ(Write(*block, data), 0);
  ASSERT_EQ(block->Close(), 0);

  struct stat directory {};
  struct stat file {};
  ASSERT_EQ(stat(DataDirectory().c_str(), &directory), 0);
  ASSERT_EQ(stat(DataFile().c_str(), &file), 0);
  // The mask 07777 takes in the set-id and sticky bits, so any bit beyond the owner's fails the
  // comparison.
  EXPECT_EQ(directory.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadHostFile(DataFile()), data);
}

TEST_F(BlockDataFileTest, SecondOpenOfAStoredBlockReadsItsBytes) {
  Bytes data = Pattern(6000, 2);
  {
    auto block = OpenBlock();
    // There is no Close here on purpose of the case: bytes still in the buffer have to reach the
    // file through the destructor.
    ASSERT_EQ(Write(*block, data), 0);
  }  // the destructor closes
  auto again = OpenBlock(true, false);
  ASSERT_TRUE(again->IsOpen());
  EXPECT_EQ(again->GetLength(), 6000);
  // Asking for 7000 of 6000 bytes is a short read with code 0, not an error.
  ReadResult read = Read(*again, 7000);
  EXPECT_EQ(read.code, 0);
  EXPECT_EQ(read.bytes, data);
}

TEST_F(BlockDataFileTest, WrittenBytesReadBackAfterSeekToStart) {
  auto block = OpenBlock();
  Bytes data = Pattern(100, 3);
  ASSERT_EQ(Write(*block, data), 0);
  // The 100 bytes may still wait in the buffer when the seek comes, and the read after it must see
  // them all the same.
  ASSERT_EQ(SeekTo(*block, 0), 0);
  EXPECT_EQ(Read(*block, 100).bytes, data);
}

// The descriptor number freed by the first close goes to the next open; a
// second close or the destructor must not take it from its new owner.
TEST_F(BlockDataFileTest, DoubleCloseClosesTheDescriptorOnce) {
  auto block = OpenBlock();
  ASSERT_EQ(block->Close(), 0);
  // POSIX gives out the lowest free descriptor number, which is how this file comes to take over
  // the one just closed.
  int reused = open(scratch_.File("other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(reused, 0);
  EXPECT_EQ(block->Close(), 0);
  block.reset();
  EXPECT_NE(fcntl(reused, F_GETFD), -1) << "descriptor closed by the stream";
  close(reused);
}

// --- Read-ahead and pending bytes ----------------------------------------

// Seek from the current position counts from the logical position, not from
// the descriptor's, which stands past the unread read-ahead.
TEST_F(BlockDataFileTest, SeekFromCurrentCountsFromTheLogicalPosition) {
  Bytes data = Pattern(3 * kBuffer, 4);
  PlantBlock(data);
  auto block = OpenBlock();
  ASSERT_EQ(Read(*block, 10).bytes.size(), 10u);
  EXPECT_EQ(SeekTo(*block, 0, Origin::kCurrent), 10);
  EXPECT_EQ(SeekTo(*block, 5, Origin::kCurrent), 15);
  EXPECT_EQ(Read(*block, 1).bytes, Bytes{data[15]});
  // The one-byte read moved the position from 15 to 16, so going back 15 ends at 1.
  EXPECT_EQ(SeekTo(*block, -15, Origin::kCurrent), 1);
  EXPECT_EQ(Read(*block, 1).bytes, Bytes{data[1]});
}

TEST_F(BlockDataFileTest, WriteAfterReadAheadLandsAtTheLogicalPosition) {
  Bytes data = Pattern(2 * kBuffer, 5);
  PlantBlock(data);
  auto block = OpenBlock();
  ASSERT_EQ(Read(*block, 10).bytes.size(), 10u);
  Bytes patch = Pattern(5, 6);
  // The descriptor stands beyond byte 10 because of the read-ahead. The unread part has to be
  // given up first, or the patch would land there and not in bytes 10..14.
  ASSERT_EQ(Write(*block, patch), 0);
  EXPECT_EQ(block->GetPosition(), 15);
  ASSERT_EQ(block->Flush(), 0);
  std::copy(patch.begin(), patch.end(), data.begin() + 10);
  EXPECT_EQ(ReadHostFile(DataFile()), data);
}

TEST_F(BlockDataFileTest, LengthCountsPendingBytes) {
  auto block = OpenBlock();
  ASSERT_EQ(Write(*block, Pattern(100, 7)), 0);
  // This holds only while 100 bytes are fewer than the buffer takes before it writes.
  EXPECT_EQ(ReadHostFile(DataFile()).size(), 0u) << "expected the bytes still pending";
  EXPECT_EQ(block->GetLength(), 100);
  EXPECT_EQ(block->GetPosition(), 100);
  // The seek goes past the end, so the next write leaves a hole from 100 to 3 * kBuffer, and the
  // length counts it.
  ASSERT_EQ(SeekTo(*block, 3 * kBuffer), 3 * kBuffer);
  ASSERT_EQ(Write(*block, Pattern(10, 8)), 0);
  EXPECT_EQ(block->GetLength(), 3 * kBuffer + 10);
}

// A byte model of the file, and the pending window the stream may hold back:
// the disk may differ from the model only in the last buffer before the
// position, where written bytes wait, and holes read as zeros.
struct FileModel {
  Bytes bytes;
  int64_t position = 0;

  void Write(const Bytes& data) {
    if (data.empty()) return;  // an empty write never extends the file
    size_t end = static_cast<size_t>(position) + data.size();
    // Growing fills with zeros, so a write beyond the old end gives the gap the value a hole has
    // when read.
    if (bytes.size() < end) bytes.resize(end);
    std::copy(data.begin(), data.end(), bytes.begin() + position);
    position = static_cast<int64_t>(end);
  }
  Bytes Read(size_t count) {
    // At or past the end the range is empty and the position stays: with 20 bytes and position 50,
    // start and end are both 20 and nothing is added.
    size_t start = std::min(static_cast<size_t>(position), bytes.size());
    size_t end = std::min(start + count, bytes.size());
    position += static_cast<int64_t>(end - start);
    return Bytes(bytes.begin() + start, bytes.begin() + end);
  }
  int64_t Size() const { return static_cast<int64_t>(bytes.size()); }
};

// "" when the disk fits the model but for the pending bytes, which are the
// last ones before the position; holes read as zeros.
std::string DiskMismatch(Bytes disk, const FileModel& model, int64_t pending = 0) {
  // The disk copy is taken by value because it is padded to the model's size below. It may be
  // short only when bytes are pending and the position is at the model's end, since only then can
  // the missing tail be the pending bytes.
  if (disk.size() > model.bytes.size()) return "disk longer than the model";
  if (disk.size() < model.bytes.size() && (pending == 0 || model.Size() != model.position))
    return "disk shorter than the model";
  disk.resize(model.bytes.size());
  int64_t window_end = pending == 0 ? 0 : std::min(model.position, model.Size());
  // For position 5000, 100 pending and 8000 bytes in all, the window is 4900..4999 and the rest
  // must match. With nothing pending both ends are 0, so the whole file is compared.
  int64_t window_start = std::clamp<int64_t>(model.position - pending, 0, window_end);
  auto differs = [&](int64_t from, int64_t to) {
    return !std::equal(disk.begin() + from, disk.begin() + to, model.bytes.begin() + from);
  };
  if (differs(0, window_start) || differs(window_end, model.Size()))
    return "bytes differ outside the pending window";
  return "";
}

// The descriptor this process holds on path, found through /proc; -1 when
// there is none.
int DescriptorOf(const std::string& path) {
  // The links under /proc/self/fd hold resolved paths, so a path with a symbolic link in it would
  // not match unless it is resolved too.
  std::error_code error;
  fs::path wanted = fs::canonical(path, error);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code link_error;
    if (fs::read_symlink(entry.path(), link_error) == wanted)
      return std::stoi(entry.path().filename().string());
  }
  return -1;
}

class Picker {
 public:
  // The engine's numbers follow from the seed alone, but the standard leaves the distribution's
  // method to the library. A seed therefore repeats a run only with the same standard library.
  explicit Picker(uint64_t seed) : random_(seed) {}
  int64_t Between(int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(random_);
  }
  // Counts next to the buffer's edges come up often.
  size_t Count() {
    // Cases 2 and 3 share the default, so about half of the counts lie within two bytes of 0, one
    // or two buffers. A sum below zero, such as 0 - 2, becomes an empty transfer.
    switch (Between(0, 3)) {
      case 0:
        return static_cast<size_t>(Between(0, 300));
      case 1:
        return static_cast<size_t>(Between(0, 3 * kBuffer + 100));
      default:
        return static_cast<size_t>(std::max<int64_t>(0, kBuffer * Between(0, 2) + Between(-2, 2)));
    }
  }
  // Targets near the position (inside the read-ahead), anywhere, or at the
  // end; the file stays below about 64 KiB.
  int64_t Target(const FileModel& model) {
    constexpr int64_t kLimit = 16 * kBuffer;
    switch (Between(0, 2)) {
      case 0:
        return std::clamp<int64_t>(model.position + Between(-kBuffer - 2, kBuffer + 2), 0, kLimit);
      case 1:
        // Up to 3000 bytes past the end may be chosen, so that later writes leave holes.
        return Between(0, std::min(model.Size() + 3000, kLimit));
      default:
        return model.Size();
    }
  }
  Bytes Data(size_t count) {
    Bytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random_());
    return bytes;
  }

 private:
  std::mt19937_64 random_;
};

class BlockDataFileModelTest : public BlockDataFileTest {
 protected:
  // One random step on both the stream and the model.
  void Step(Picker& pick) {
    // Writes and reads take three steps in ten each and seeks two. A length change and a flush
    // share one in ten, and a reopen comes about once in 60 steps, since it drops the buffer state
    // the other steps build up.
    switch (pick.Between(0, 9)) {
      case 0:
      case 1:
      case 2:
        return StepWrite(pick);
      case 3:
      case 4:
      case 5:
        return StepRead(pick);
      case 6:
      case 7:
        return StepSeek(pick);
      case 8:
        return pick.Between(0, 1) ? StepSetLength(pick) : StepFlush();
      default:
        return pick.Between(0, 5) ? StepLength() : StepReopen();
    }
  }
  void StepWrite(Picker& pick) {
    Bytes data = pick.Data(pick.Count());
    int done = -1;
    ASSERT_EQ(Write(*block_, data, &done), 0);
    ASSERT_EQ(done, static_cast<int>(data.size()));
    model_.Write(data);
  }
  void StepRead(Picker& pick) {
    size_t count = pick.Count();
    ReadResult read = Read(*block_, count);
    ASSERT_EQ(read.code, 0);
    // The model's read also moves its position, so it has to run exactly once for each read of the
    // stream.
    ASSERT_EQ(read.bytes, model_.Read(count));
  }
  void StepSeek(Picker& pick) {
    // The target is picked first and the offset worked out from it, so each origin must lead to
    // the same place. With the position at 500 and a target of 300, the offset from the current
    // position is -200.
    int64_t target = pick.Target(model_);
    // The cast needs the three origins to be numbered 0 to 2. Their order does not matter, because
    // base is chosen by name.
    auto origin = static_cast<Origin>(pick.Between(0, 2));
    int64_t base = origin == Origin::kBegin     ? 0
                   : origin == Origin::kCurrent ? model_.position
                                                : model_.Size();
    ASSERT_EQ(SeekTo(*block_, target - base, origin), target);
    model_.position = target;
  }
  // The position stays where it was even when the file is cut below it. The disk is compared with
  // nothing allowed as pending, so the stream must write its held bytes before it changes the
  // length.
  void StepSetLength(Picker& pick) {
    int64_t length = pick.Between(0, std::min<int64_t>(model_.Size() + 5000, 16 * kBuffer));
    ASSERT_EQ(block_->SetLength(length), 0);
    model_.bytes.resize(static_cast<size_t>(length));
    ASSERT_EQ(DiskMismatch(ReadHostFile(DataFile()), model_), "");
  }
  void StepFlush() {
    ASSERT_EQ(block_->Flush(), 0);
    // After a flush no pending window is granted, and the disk must equal the model in full.
    ASSERT_EQ(DiskMismatch(ReadHostFile(DataFile()), model_), "");
  }
  void StepLength() { ASSERT_EQ(block_->GetLength(), model_.Size()); }
  // Close has to bring the disk level with the model before the new stream starts at position 0 on
  // the same bytes.
  void StepReopen() {
    ASSERT_EQ(block_->Close(), 0);
    ASSERT_EQ(DiskMismatch(ReadHostFile(DataFile()), model_), "");
    OpenStream();
    model_.position = 0;
  }
  void OpenStream() {
    block_ = OpenBlock();
    ASSERT_TRUE(block_->IsOpen());
    // The number can change with every open, so it is looked up each time. The earlier stream is
    // closed by then, which leaves one descriptor on the file to find.
    descriptor_ = DescriptorOf(DataFile());
    ASSERT_GE(descriptor_, 0);
  }
  // The descriptor stands behind the position by the pending bytes or ahead
  // of it by the unread read-ahead, never both: with read-ahead held, the
  // disk must match the model exactly.
  void CheckAgainstDisk() {
    ASSERT_EQ(block_->GetPosition(), model_.position);
    // A zero move from the current place returns the descriptor's offset and leaves it unchanged,
    // so looking does not disturb the stream.
    int64_t descriptor = lseek(descriptor_, 0, SEEK_CUR);
    ASSERT_LE(std::abs(descriptor - model_.position), kBuffer);
    // Position 5000 with the descriptor at 4900 means 100 pending bytes. With the descriptor at
    // 6000 the difference is read-ahead, and pending becomes 0.
    int64_t pending = std::max<int64_t>(0, model_.position - descriptor);
    ASSERT_EQ(DiskMismatch(ReadHostFile(DataFile()), model_, pending), "");
  }

  std::unique_ptr<BlockDataFile> block_;
  int descriptor_ = -1;
  FileModel model_;
};

// Random reads, writes, seeks, length changes, flushes and reopens against
// the model; after every step the position, the descriptor and the disk
// must fit it.
TEST_F(BlockDataFileModelTest, RandomTransfersMatchAByteModel) {
  ModelRun run = ModelRunFromEnvironment(10000);
  Picker pick(run.seed);
  ASSERT_NO_FATAL_FAILURE(OpenStream());
  for (uint64_t step = 0; step < run.iterations; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    // A failed assertion in a helper returns only from that helper. Without this wrapper the loop
    // would go on with stream and model out of step and bury the first failure under others.
    ASSERT_NO_FATAL_FAILURE(Step(pick));
    ASSERT_NO_FATAL_FAILURE(CheckAgainstDisk());
  }
  ASSERT_EQ(block_->Close(), 0);
  EXPECT_EQ(DiskMismatch(ReadHostFile(DataFile()), model_), "");
}

// --- Result codes -----------------------------------------------------------

// Every operation but Close answers a stream without a descriptor with
// kCacheInternalFileNotOpen and keeps it as the last error.
void ExpectNoDescriptorRefusals(BlockDataFile& block) {
  const std::vector<std::pair<const char*, std::function<int()>>> operations = {
      {"Read", [&] { return Read(block, 10).code; }},
      {"Write", [&] { return Write(block, Bytes(10)); }},
      {"Seek", [&] { return block.Seek(5, Origin::kBegin, nullptr); }},
      {"Flush", [&] { return block.Flush(); }},
      {"SetLength", [&] { return block.SetLength(5); }},
      {"GetLength", [&] { return block.GetLength() == -1 ? block.GetLastErrorCode() : 0; }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    // Clearing the last error makes each operation set it again, so a code left by the one before
    // cannot pass for its own.
    block.SetLastError(0, nullptr);
    EXPECT_EQ(operation(), kCacheInternalFileNotOpen);
    EXPECT_EQ(block.GetLastErrorCode(), kCacheInternalFileNotOpen);
  }
  for (auto capability :
       {Stream::Capability::kRead, Stream::Capability::kWrite, Stream::Capability::kSeek}) {
    EXPECT_FALSE(block.Supports(capability));
  }
  EXPECT_EQ(block.Close(), 0);
}

TEST_F(BlockDataFileTest, ClosedStreamRefusesEveryOperation) {
  auto block = OpenBlock();
  ASSERT_EQ(block->Close(), 0);
  ExpectNoDescriptorRefusals(*block);
}

TEST_F(BlockDataFileTest, StreamThatFailedToOpenRefusesEveryOperation) {
  // A directory cannot be opened for writing as a file, which gives a stream object without a
  // descriptor.
  fs::create_directories(DataFile());  // a directory in the file's place
  auto block = OpenBlock();
  ASSERT_FALSE(block->IsOpen());
  ExpectNoDescriptorRefusals(*block);
}

TEST_F(BlockDataFileTest, AccessNotGivenAtOpenIsRefused) {
  Bytes data = Pattern(50, 9);
  PlantBlock(data);
  struct Case {
    bool read, write;
    int read_code, write_code;
    bool supports_read, supports_write;
  };
  // The stream opens and can seek in each case, even with neither access given; only the transfers
  // themselves are refused.
  const Case cases[] = {
      {true, false, 0, kCacheInternalStreamAccessDenied, true, false},
      {false, true, kCacheInternalStreamAccessDenied, 0, false, true},
      {false, false, kCacheInternalStreamAccessDenied, kCacheInternalStreamAccessDenied, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "read " << c.read << " write " << c.write);
    auto block = OpenBlock(c.read, c.write);
    ASSERT_TRUE(block->IsOpen());
    EXPECT_EQ(block->Supports(Stream::Capability::kRead), c.supports_read);
    EXPECT_EQ(block->Supports(Stream::Capability::kWrite), c.supports_write);
    EXPECT_TRUE(block->Supports(Stream::Capability::kSeek));
    EXPECT_EQ(Read(*block, 10).code, c.read_code);
    EXPECT_EQ(block->GetLastErrorCode(), c.read_code);
    ASSERT_EQ(SeekTo(*block, 0), 0);
    EXPECT_EQ(Write(*block, Bytes(10, 0xEE)), c.write_code);
    // In the write-only case the refused read has left its code behind, so the 0 expected here
    // also shows that later successes clear the last error.
    EXPECT_EQ(block->GetLastErrorCode(), c.write_code);
    if (c.write_code != 0) {
      EXPECT_EQ(block->SetLength(0), c.write_code);
    }
    ASSERT_EQ(block->Close(), 0);
    if (c.write_code != 0) {
      EXPECT_EQ(ReadHostFile(DataFile()), data);
    }
    // A permitted write has replaced the first ten bytes with 0xEE, so the next case needs the
    // file put back.
    WriteHostFile(DataFile(), data);
  }
}

TEST_F(BlockDataFileTest, OpenFailuresPassTheHostErrorThrough) {
  struct Case {
    const char* what;
    std::function<std::string()> prepare;  // returns the location to use
    const char* name;
    int expected;
  };
  // The missing location must give ENOENT: the stream makes the block directory but not the
  // location above it. The null name stands for the long one built below.
  const Case cases[] = {
      {"directory in the file's place",
       [&] {
         fs::create_directories(DataFile());
         return location_;
       },
       kBlockName, EISDIR},
      {"location is a regular file",
       [&] {
         WriteHostFile(scratch_.File("plain"), Bytes(3));
         return scratch_.File("plain");
       },
       kBlockName, ENOTDIR},
      {"location missing", [&] { return scratch_.File("missing"); }, kBlockName, ENOENT},
      {"name too long", [&] { return location_; }, nullptr, ENAMETOOLONG},
  };
  // Linux file systems commonly allow 255 bytes in a name, so 300 is refused by the host.
  const std::string long_name(300, 'A');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string location = c.prepare();
    BlockDataFile block(location.c_str(), kDirectoryPath, c.name ? c.name : long_name.c_str(), true,
                        true);
    EXPECT_FALSE(block.IsOpen());
    EXPECT_EQ(block.GetLastErrorCode(), c.expected);
  }
}

TEST_F(BlockDataFileTest, RefusedSeekOrLengthKeepsThePosition) {
  Bytes data = Pattern(2 * kBuffer, 10);
  PlantBlock(data);
  auto block = OpenBlock();
  // The short read leaves read-ahead in the buffer, so the refusals below have both a position and
  // buffered bytes to preserve.
  ASSERT_EQ(Read(*block, 10).bytes.size(), 10u);
  EXPECT_EQ(block->Seek(-1, Origin::kBegin, nullptr), EINVAL);
  EXPECT_EQ(block->GetLastErrorCode(), EINVAL);
  // Adding INT64_MAX to position 10 would overflow a signed 64-bit value, so the stream has to
  // notice before it relies on the sum.
  EXPECT_EQ(block->Seek(INT64_MAX, Origin::kCurrent, nullptr), EINVAL);
  // The file is two buffers long, so three buffers back from its end is one buffer before its
  // start.
  EXPECT_EQ(block->Seek(-kBuffer * 3, Origin::kEnd, nullptr), EINVAL);
  EXPECT_EQ(block->SetLength(-1), EINVAL);
  EXPECT_EQ(block->GetPosition(), 10);
  EXPECT_EQ(Read(*block, 2).bytes, Bytes(data.begin() + 10, data.begin() + 12));
  EXPECT_EQ(block->GetLength(), 2 * kBuffer);
}

// The process's file size limit makes writes past it fail with EFBIG, after
// writing what fits: a real host failure in the middle of a transfer.
class BlockDataFileSizeLimitTest : public BlockDataFileTest {
 protected:
  static constexpr rlim_t kLimit = 10000;

  void SetUp() override {
    BlockDataFileTest::SetUp();
    // By default SIGXFSZ ends the process. Once it is ignored, the write returns EFBIG instead.
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous_), 0);
    SetLimit(kLimit);
  }
  // The limit and the signal handler belong to the whole process, so leaving them changed would
  // make later tests fail on larger files.
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  // Only the soft limit moves. A process without privileges could not raise a lowered hard limit
  // again, and a soft limit above the hard one is refused, hence the minimum.
  void SetLimit(rlim_t bytes) {
    rlimit limit = previous_;
    limit.rlim_cur = std::min(bytes, previous_.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  void LiftLimit() { SetLimit(previous_.rlim_max); }

  rlimit previous_{};
  void (*previous_signal_)(int) = SIG_DFL;
};

TEST_F(BlockDataFileSizeLimitTest, DirectWriteReportsTheBytesThatFit) {
  auto block = OpenBlock();
  // Three buffers have to be more than kLimit for the write to cross it.
  Bytes data = Pattern(3 * kBuffer, 11);
  int done = -1;
  EXPECT_EQ(Write(*block, data, &done), EFBIG);
  EXPECT_EQ(done, static_cast<int>(kLimit));
  EXPECT_EQ(block->GetLastErrorCode(), EFBIG);
  // The position counts the bytes that reached the file, not those asked for, so a caller can go
  // on from there.
  EXPECT_EQ(block->GetPosition(), static_cast<int64_t>(kLimit));
  data.resize(kLimit);
  EXPECT_EQ(ReadHostFile(DataFile()), data);
}

// Pending bytes that the limit holds back are reported by whatever writes
// them, and stay pending: once the limit is lifted they reach the file.
TEST_F(BlockDataFileSizeLimitTest, PendingBytesThatFailSurviveForTheNextFlush) {
  struct Case {
    const char* what;
    std::function<int(BlockDataFile&)> trigger;
    // With 2000 bytes pending, a write of kBuffer bytes first fills the remaining kBuffer - 2000,
    // and only then does the buffer have to go out and fail.
    size_t taken;  // bytes of 0x55 the trigger itself took
  };
  const Case cases[] = {
      {"Flush", [](BlockDataFile& b) { return b.Flush(); }, 0},
      {"Seek", [](BlockDataFile& b) { return b.Seek(0, Origin::kBegin, nullptr); }, 0},
      {"Seek to end", [](BlockDataFile& b) { return b.Seek(0, Origin::kEnd, nullptr); }, 0},
      {"Read", [](BlockDataFile& b) { return Read(b, 10).code; }, 0},
      {"SetLength", [](BlockDataFile& b) { return b.SetLength(20000); }, 0},
      // fills the buffer up before it must be written
      {"large Write", [](BlockDataFile& b) { return Write(b, Bytes(kBuffer, 0x55)); },
       kBuffer - 2000},
      {"Close", [](BlockDataFile& b) { return b.Close(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before has lifted the limit and left its file, so both are reset here.
    SetLimit(kLimit);
    fs::remove(DataFile());
    auto block = OpenBlock();
    Bytes expected = Pattern(9000, 12);
    // These are bytes 9000 to 10999 of the file: the first 1000 fit below the limit of 10000 and
    // the others do not.
    Bytes tail = Pattern(2000, 13);  // pending, across the limit
    ASSERT_EQ(Write(*block, expected), 0);
    ASSERT_EQ(Write(*block, tail), 0);
    expected.insert(expected.end(), tail.begin(), tail.end());
    // What the trigger put into the buffer counts as written, so it belongs to the position, the
    // length and the final file.
    expected.resize(expected.size() + c.taken, 0x55);

    EXPECT_EQ(c.trigger(*block), EFBIG);
    EXPECT_EQ(block->GetLastErrorCode(), EFBIG);
    // A Close that fails must keep the descriptor, or the second Close below would have nowhere to
    // write the pending bytes.
    EXPECT_TRUE(block->IsOpen());
    EXPECT_EQ(block->GetPosition(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(block->GetLength(), static_cast<int64_t>(expected.size()));
    LiftLimit();
    ASSERT_EQ(block->Close(), 0);
    EXPECT_EQ(ReadHostFile(DataFile()), expected);
  }
}

// --- Paths --------------------------------------------------------------------

// Directory paths and names that would reach the location itself or beyond
// it are refused before anything is made, opened or deleted.
TEST_F(BlockDataFileTest, PathsOutsideTheFilesDirectoryAreRefused) {
  // These files have valid block names and lie where the bad paths lead. An open or delete that
  // was let through would therefore succeed and show, and would not just fail for want of a file.
  const std::string outside = scratch_.File("00000000000000FF");
  const std::string in_location = location_ + "/00000000000000FE";
  WriteHostFile(outside, Bytes(4, 1));
  WriteHostFile(in_location, Bytes(4, 2));
  fs::create_directories(DataDirectory());
  // A block name in the scratch directory, which RemoveDirectory would delete if it followed a
  // path such as "/..".
  WriteHostFile(scratch_.File("0000000000000001"), Bytes(4, 3));
  const char* bad_directories[] = {"/..", "/../location", "/x/..", "/",      "",
                                   "/.",  "//",           "/./",   "/..//x", nullptr};
  const char* bad_names[] = {"..", ".", "", "a/b", "../00000000000000FF", nullptr};
  for (const char* directory : bad_directories) {
    SCOPED_TRACE(directory ? directory : "(null)");
    BlockDataFile block(location_.c_str(), directory, "00000000000000FF", true, true);
    EXPECT_FALSE(block.IsOpen());
    EXPECT_EQ(block.GetLastErrorCode(), kCacheInternalInvalidParameter);
    EXPECT_EQ(BlockDataFile::Delete(location_.c_str(), directory, "00000000000000FE"),
              kCacheInternalInvalidParameter);
    EXPECT_EQ(BlockDataFile::RemoveDirectory(location_.c_str(), directory),
              kCacheInternalInvalidParameter);
  }
  for (const char* name : bad_names) {
    SCOPED_TRACE(name ? name : "(null)");
    // The directory is valid here, so the refusal can come only from the name.
    BlockDataFile block(location_.c_str(), kDirectoryPath, name, true, true);
    EXPECT_EQ(block.GetLastErrorCode(), kCacheInternalInvalidParameter);
    EXPECT_EQ(BlockDataFile::Delete(location_.c_str(), kDirectoryPath, name),
              kCacheInternalInvalidParameter);
  }
  for (const char* location : {"", static_cast<const char*>(nullptr)}) {
    BlockDataFile block(location, kDirectoryPath, kBlockName, true, true);
    EXPECT_EQ(block.GetLastErrorCode(), kCacheInternalInvalidParameter);
    EXPECT_EQ(BlockDataFile::RemoveDirectory(location, kDirectoryPath),
              kCacheInternalInvalidParameter);
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(in_location));
  EXPECT_TRUE(fs::exists(scratch_.File("0000000000000001")));
  // None of the refused names may have left a new file in the valid directory.
  EXPECT_TRUE(fs::is_empty(DataDirectory()));
}

TEST_F(BlockDataFileTest, DeleteRemovesTheDirectoryWithItsLastBlock) {
  const char* second = "0000000000200000";
  // The temporary stream closes at the end of the statement, leaving an empty block file behind.
  ASSERT_EQ(OpenBlock()->GetLastErrorCode(), 0);
  ASSERT_EQ(OpenBlock(true, true, second)->GetLastErrorCode(), 0);

  EXPECT_EQ(BlockDataFile::Delete(location_.c_str(), kDirectoryPath, kBlockName), 0);
  EXPECT_FALSE(fs::exists(DataFile()));
  EXPECT_TRUE(fs::exists(DataFile(second)));
  EXPECT_EQ(BlockDataFile::Delete(location_.c_str(), kDirectoryPath, second), 0);
  EXPECT_FALSE(fs::exists(DataDirectory()));
  // By now the directory is gone as well, and the host's error for the missing path comes back
  // unchanged.
  EXPECT_EQ(BlockDataFile::Delete(location_.c_str(), kDirectoryPath, second), ENOENT);
}

// Only regular files with hexadecimal names are block data; anything else in
// the directory stays, and so does the directory then.
TEST_F(BlockDataFileTest, RemoveDirectoryDeletesOnlyBlockData) {
  fs::create_directories(DataDirectory());
  // Lower-case hexadecimal digits count as a block name too.
  for (const char* name : {"0000000000000000", "000000000001000A", "00000000000abcde"})
    WriteHostFile(DataFile(name), Bytes(8, 1));
  const std::string target = scratch_.File("kept");
  WriteHostFile(target, Bytes(8, 2));
  WriteHostFile(DataFile("notes.txt"), Bytes(8, 3));
  fs::create_directory(DataFile("0000000000000ABC"));
  // The link has a block name but is not a regular file, so it must stay, and the file it points
  // to must keep its bytes.
  fs::create_symlink(target, DataFile("00000000000000AA"));

  // Leaving entries behind is not an error: the call returns 0 although the directory still
  // stands.
  EXPECT_EQ(BlockDataFile::RemoveDirectory(location_.c_str(), kDirectoryPath), 0);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(DataDirectory()))
    left.push_back(entry.path().filename().string());
  // Directory iteration comes in no set order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"00000000000000AA", "0000000000000ABC", "notes.txt"}));
  EXPECT_EQ(ReadHostFile(target), Bytes(8, 2));

  // With the other entries gone and one block put in, the same call must now take the directory
  // too.
  for (const auto& name : left) fs::remove(DataFile(name.c_str()));
  WriteHostFile(DataFile(kBlockName), Bytes(8, 4));
  EXPECT_EQ(BlockDataFile::RemoveDirectory(location_.c_str(), kDirectoryPath), 0);
  EXPECT_FALSE(fs::exists(DataDirectory()));
}

TEST_F(BlockDataFileTest, RemoveDirectoryPassesTheHostErrorThrough) {
  EXPECT_EQ(BlockDataFile::RemoveDirectory(location_.c_str(), kDirectoryPath), ENOENT);
  // A regular file in the directory's place must be reported, not deleted.
  WriteHostFile(DataDirectory(), Bytes(3));
  EXPECT_EQ(BlockDataFile::RemoveDirectory(location_.c_str(), kDirectoryPath), ENOTDIR);
  EXPECT_TRUE(fs::exists(DataDirectory()));
}

}  // namespace
}  // namespace corvenna
