// The per-file methods through the exports, with the FakeBackend handed to
// Corvenna_Brennic_Create as the remote: slots read and answered, buffer
// windows, tags, enumerations, and a cycle of open, write, flush, close,
// reopen and read whose bytes the backend holds.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvenna.h"
#include "tests/cache/component/front/brennic_component.h"

namespace corvenna {
namespace {

// Calls the component's per-file operations by id, handing each an array of pointer-sized slots in
// which an entry is either a plain integer or the address of a caller's variable. Transfer covers
// ordinary reads and writes, while Do is used where a test has to fill the slots or byte counts
// itself. GoogleTest builds a new fixture for each test, so each has its own component and opens
// the cache before the file, then closes them in the reverse order. The backend's call list tells
// whether bytes came from the remote or from storage.
constexpr int kInvalid = ZRD_CACHE_INTERNAL_INVALID_PARAMETER;

class FrontFiles : public ::testing::Test {
 protected:
  BrennicComponent component;
  void* cache = component.handle();
};

TEST_F(FrontFiles, FileMethodsReadTheirSlotsAndAnswerInTheirOutSlots) {
  ASSERT_EQ(component.OpenCache(), 0);
  ASSERT_EQ(component.OpenFile("f", 0), 0);
  std::vector<uint8_t> bytes(300);
  // Seven is odd, so the pattern repeats only after 256 bytes and a read from a wrong nearby
  // position shows. Byte 100, for example, is 700 mod 256 = 188.
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 7);
  int complete = -1;
  ASSERT_EQ(component.Transfer(CORVENNA_BRENNIC_DO_FILE_WRITE, "f", 0, bytes, &complete), 0);
  EXPECT_EQ(complete, 1);

  int64_t size = -1;
  std::vector<void*> getSize = {const_cast<char*>("f"), &size};
  EXPECT_EQ(component.Do(CORVENNA_BRENNIC_DO_FILE_GET_SIZE, getSize), 0);
  EXPECT_EQ(size, 300);
  // The slot itself is now null, so there is no variable to write the size to, and the call still
  // succeeds.
  getSize[1] = nullptr;
  EXPECT_EQ(component.Do(CORVENNA_BRENNIC_DO_FILE_GET_SIZE, getSize), 0) << "null receives nothing";

  // Index and count pick a window of the buffer; its byte count bounds it.
  std::vector<uint8_t> window(50, 0xEE);
  int64_t position = 100;
  // The position goes in by address, but index 10 and count 20 sit in their slots as values. The
  // last slot takes the answer, and its upper half is preset so that a write of the full 64 bits
  // would show.
  std::vector<void*> read = {const_cast<char*>("f"), &position,
                             window.data(),          IntSlotValue(10),
                             IntSlotValue(20),       IntSlotValue(0x6600000000000000LL)};
  std::vector<int> counts(7, 0);
  // Entry 2 lines up with slot 2, the buffer, and gives its room in bytes.
  counts[2] = 50;
  ASSERT_EQ(component.Do(CORVENNA_BRENNIC_DO_FILE_READ, read, &counts), 0);
  EXPECT_EQ(reinterpret_cast<uint64_t>(read[5]), 0x6600000000000001ull)
      << "the answer fills the low half only";
  // File bytes 100 to 119 land at window positions 10 to 29, and the neighbours at 9 and 30 must
  // keep their 0xEE.
  EXPECT_TRUE(std::equal(window.begin() + 10, window.begin() + 30, bytes.begin() + 100));
  EXPECT_EQ(window[9], 0xEE);
  EXPECT_EQ(window[30], 0xEE);
  // Index 10 plus count 20 needs 30 bytes, so room for 25 is refused where 50 was enough.
  counts[2] = 25;
  EXPECT_EQ(component.Do(CORVENNA_BRENNIC_DO_FILE_READ, read, &counts), kInvalid);
  EXPECT_EQ(component.Do(CORVENNA_BRENNIC_DO_FILE_READ, read, nullptr), kInvalid)
      << "without byte counts a buffer has no room";

  std::vector<void*> isCached = {const_cast<char*>("f"), IntSlotValue(-1)};
  EXPECT_EQ(component.Do(CORVENNA_BRENNIC_DO_FILE_IS_CACHED, isCached), 0);
  EXPECT_EQ(LowHalf(isCached[1]), 1);
  // An unknown name is not an error here: the call returns 0 and the answer slot changes from 1 to
  // 0.
  isCached[0] = const_cast<char*>("nothing");
  EXPECT_EQ(component.Do(CORVENNA_BRENNIC_DO_FILE_IS_CACHED, isCached), 0);
  EXPECT_EQ(LowHalf(isCached[1]), 0);

  std::vector<void*> flush = {const_cast<char*>("f"), IntSlotValue(0), IntSlotValue(-1), nullptr,
                              nullptr};
  EXPECT_EQ(component.Do(CORVENNA_BRENNIC_DO_FILE_FLUSH, flush), kInvalid) << "negative delay";
  EXPECT_EQ(component.CloseFile("f"), 0);
  EXPECT_EQ(component.CloseCache(), 0);
}

TEST_F(FrontFiles, TheFakeBackendHoldsWhatWasWrittenAndServesItAfterAReopen) {
  // 196625 bytes make three full read blocks and a tail of 17, so the last block is a partial one.
  std::vector<uint8_t> remote(3 * 65536 + 17);
  // k * 31 alone would repeat every 256 bytes. The added k >> 8 shifts each run, so byte 0 is 0
  // but byte 256 is 1.
  for (size_t k = 0; k < remote.size(); ++k) remote[k] = static_cast<uint8_t>(k * 31 + (k >> 8));
  component.backend().SetRemote("doc", remote);
  ASSERT_EQ(component.SetInt(CORVENNA_BRENNIC_PROP_READ_BLOCK_SIZE, 65536), 0);
  ASSERT_EQ(component.OpenCache(), 0);
  ASSERT_EQ(component.OpenFile("doc", static_cast<int64_t>(remote.size())), 0);

  std::vector<uint8_t> read(remote.size());
  int complete = 0;
  ASSERT_EQ(component.Transfer(CORVENNA_BRENNIC_DO_FILE_READ, "doc", 0, read, &complete), 0);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(read, remote);
  EXPECT_FALSE(component.backend().Calls(kBackendEventReadData).empty());

  // The change covers bytes 70000 to 74999, which starts and ends inside the second 65536-byte
  // block.
  std::vector<uint8_t> change(5000, 0xC3);
  ASSERT_EQ(component.Transfer(CORVENNA_BRENNIC_DO_FILE_WRITE, "doc", 70000, change, &complete), 0);
  // From here on, the local copy is what the file should hold, and both the flushed remote and the
  // second session are compared with it.
  std::copy(change.begin(), change.end(), remote.begin() + 70000);
  // Mode 3 starts the flush and waits for it.
  std::vector<void*> flush = {const_cast<char*>("doc"), IntSlotValue(3), IntSlotValue(0), nullptr,
                              IntSlotValue(-1)};
  ASSERT_EQ(component.Do(CORVENNA_BRENNIC_DO_FILE_FLUSH, flush), 0);
  EXPECT_EQ(LowHalf(flush[4]), 3) << "flushed";
  // Fragments are whole write blocks: the bytes past the file's size are
  // zeros the remote may drop.
  std::vector<uint8_t> held = component.backend().Remote("doc");
  ASSERT_GE(held.size(), remote.size());
  EXPECT_TRUE(std::equal(remote.begin(), remote.end(), held.begin())) << "flushed to the remote";
  ASSERT_EQ(component.CloseFile("doc"), 0);
  ASSERT_EQ(component.CloseCache(), 0);

  // The second session reads from the storage, not the remote.
  component.backend().ClearCalls();
  ASSERT_EQ(component.OpenCache(), 0);
  // No size is given this time, so the 196625 checked below has to come from what the first
  // session stored.
  ASSERT_EQ(component.OpenFile("doc", -1), 0);
  int64_t size = 0;
  std::vector<void*> getSize = {const_cast<char*>("doc"), &size};
  ASSERT_EQ(component.Do(CORVENNA_BRENNIC_DO_FILE_GET_SIZE, getSize), 0);
  EXPECT_EQ(size, static_cast<int64_t>(remote.size()));
  // Wipes the first session's bytes, so the comparison sees only what this read delivers.
  std::fill(read.begin(), read.end(), 0);
  ASSERT_EQ(component.Transfer(CORVENNA_BRENNIC_DO_FILE_READ, "doc", 0, read, &complete), 0);
  EXPECT_EQ(read, remote);
  EXPECT_TRUE(component.backend().Calls(kBackendEventReadData).empty());
  ASSERT_EQ(component.CloseFile("doc"), 0);
  ASSERT_EQ(component.CloseCache(), 0);
}

TEST_F(FrontFiles, AReadDataHandlerReturning5FailsTheReadAfterItsErrorEvent) {
  component.SetHandler([](int id, void**) -> std::optional<int> {
    if (id == CORVENNA_BRENNIC_EVENT_READ_DATA) return 5;
    return std::nullopt;
  });
  ASSERT_EQ(component.OpenCache(), 0);
  // The file has a size but no written bytes, so the read below has to ask ReadData for them.
  ASSERT_EQ(component.OpenFile("f", 4096), 0);
  std::vector<uint8_t> buffer(100);
  int complete = -1;
  EXPECT_NE(component.Transfer(CORVENNA_BRENNIC_DO_FILE_READ, "f", 0, buffer, &complete), 0);
  // The change from -1 to 0 shows that the answer is filled in even when the read fails.
  EXPECT_EQ(complete, 0);
  std::vector<SeenEvent> errors = component.Events(CORVENNA_BRENNIC_EVENT_ERROR);
  ASSERT_FALSE(errors.empty()) << "raised before the read returned";
  EXPECT_EQ(errors[0].slots[0], 5u);
  EXPECT_EQ(errors[0].text, "An unhandled error occurred in the ReadData event handler");
  EXPECT_EQ(errors[0].eventErrorCode, 5);
  ASSERT_EQ(component.CloseFile("f"), 0);
  ASSERT_EQ(component.CloseCache(), 0);
}

}  // namespace
}  // namespace corvenna
