// A stream write that fails: the block keeps what was changed, forgets the
// clean bytes it can no longer vouch for, and reports the error; a save
// that fails leaves the block to be saved again.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "tests/cache/engine/block/block_fixture.h"
#include "tests/cache/engine/block/failing_streams.h"

namespace corvenna {
namespace block_test {
namespace {

using Build = std::function<void(CacheBlock&)>;

void Backend(CacheBlock& block, int offset, int count) {
  ASSERT_EQ(WriteRange(block, offset, count, false, RemoteData()), 0);
}
void Change(CacheBlock& block, int offset, int count) {
  ASSERT_EQ(WriteRange(block, offset, count, true, AppData()), 0);
}

// Every present byte holds what its state says: changed bytes the
// application's, clean bytes the remote's.
void ExpectBytesMatchStates(CacheBlock& block, const ByteStates& states) {
  Bytes bytes = PresentBytes(block, states);
  for (int i = 0; i < kBlockSize; ++i) {
    if (!states.present[i]) continue;
    uint8_t expected = states.changed[i] ? AppData()[i] : RemoteData()[i];
    if (bytes[i] != expected) {
      ADD_FAILURE() << "byte " << i << " holds " << int{bytes[i]} << ", its state says "
                    << int{expected};
      return;
    }
  }
}

TEST(CacheBlockState, FailedWriteKeepsChangedBytesAndForgetsTheRestOfItsRange) {
  struct Case {
    const char* name;
    Build build;
    bool changed_write;
    int offset;
    int count;
    std::vector<bool> present;
    std::vector<bool> changed;
  };
  const Case cases[] = {
      {"changed write over a partial block",
       [](CacheBlock& b) {
         Backend(b, 100, 200);
         Change(b, 150, 50);
       },
       true, 180, 80, Bits({{100, 200}, {260, 300}}), Bits({{150, 200}})},
      {"backend write into a partial block",
       [](CacheBlock& b) {
         Backend(b, 100, 200);
         Change(b, 150, 50);
       },
       false, 50, 300, Bits({{150, 200}}), Bits({{150, 200}})},
      {"changed write into a full clean block", [](CacheBlock& b) { Backend(b, 0, kBlockSize); },
       true, 10, 10, Bits({{0, 10}, {20, kBlockSize}}), Bits({})},
      {"changed write into a block changed in full",
       [](CacheBlock& b) { Change(b, 0, kBlockSize); }, true, 10, 10, Bits({{0, kBlockSize}}),
       Bits({{0, kBlockSize}})},
      {"changed write into an empty block", [](CacheBlock&) {}, true, 10, 10, Bits({}), Bits({})},
  };
  for (bool in_files : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (in_files ? " in host files" : " in the vault"));
      BlockFixture fixture(in_files);
      ASSERT_TRUE(fixture.ready());
      FailingStreams failing;
      auto block = fixture.Create(0);
      c.build(*block);
      ASSERT_EQ(block->Close(), 0);
      failing.FailWrite(1, EIO);
      const Bytes& data = c.changed_write ? AppData() : RemoteData();
      EXPECT_EQ(WriteRange(*block, c.offset, c.count, c.changed_write, data), EIO);
      EXPECT_TRUE(failing.Fired());
      for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load == 0 ? "after the failure" : "loaded after its save");
        ByteStates states = StatesOf(*block);
        EXPECT_EQ(states.present, c.present);
        EXPECT_EQ(states.changed, c.changed);
        ExpectBytesMatchStates(*block, states);
        ASSERT_EQ(block->Close(), 0);
        if (!fixture.VaultExists(block->GetPath())) break;
        block = fixture.Open(block->GetName());
        ASSERT_TRUE(block);
      }
    }
  }
}

// Fails each stream write in turn of a change and the save after it: the
// error comes back, and once the block is saved again every byte saved as
// changed before is still changed and every byte holds what its state says.
TEST(CacheBlockState, AnyFailedStreamWriteLosesNoSavedChange) {
  for (bool in_files : {false, true}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(in_files ? "host files" : "vault") + ", failing write " +
                   std::to_string(nth));
      BlockFixture fixture(in_files);
      ASSERT_TRUE(fixture.ready());
      FailingStreams failing;
      auto block = fixture.Create(0);
      Backend(*block, 100, 200);
      Change(*block, 150, 50);
      ASSERT_EQ(block->Close(), 0);
      failing.FailWrite(nth, EIO);
      int failures = 0;
      failures += WriteRange(*block, 250, 150, true, AppData()) != 0;
      failures += WriteRange(*block, 400, 100, false, RemoteData()) != 0;
      int result = block->Close();
      failures += result != 0;
      if (!failing.Fired()) {
        EXPECT_EQ(failures, 0);
        EXPECT_GT(nth, 3) << "too few writes seen";
        break;
      }
      EXPECT_EQ(failures, 1) << "the failure was not reported exactly once";
      if (result != 0) {
        EXPECT_EQ(result, EIO);
      }
      ASSERT_EQ(block->Close(), 0) << "the save after the failure";
      block = fixture.Open(block->GetName());
      ASSERT_TRUE(block);
      ByteStates states = StatesOf(*block);
      for (int i = 150; i < 200; ++i) {
        ASSERT_TRUE(states.present[i] && states.changed[i]) << "saved change lost at " << i;
      }
      ExpectBytesMatchStates(*block, states);
    }
  }
}

// A data stream whose close fails (its sync, say) may not have kept what was
// written since it opened: the save stops there with the error, the changed
// bytes stay changed, the clean ones are fetched again, and the next Close
// saves that.
TEST(CacheBlockState, FailedCloseOfTheDataStreamClaimsNoCleanBytes) {
  for (bool in_files : {false, true}) {
    SCOPED_TRACE(in_files ? "host files" : "vault");
    BlockFixture fixture(in_files);
    ASSERT_TRUE(fixture.ready());
    FailingStreams failing;
    auto block = fixture.Create(0);
    Backend(*block, 100, 200);
    Change(*block, 150, 50);
    failing.FailClose(1, EIO);
    EXPECT_EQ(block->Close(), EIO);
    EXPECT_TRUE(failing.Fired());
    EXPECT_FALSE(fixture.VaultExists(std::string(block->GetPath()) + ":available"))
        << "masks saved after the data failed";
    ASSERT_EQ(block->Close(), 0);
    for (int load = 0; load < 2; ++load) {
      ByteStates states = StatesOf(*block);
      EXPECT_EQ(states.present, Bits({{150, 200}}));
      EXPECT_EQ(states.changed, Bits({{150, 200}}));
      ExpectBytesMatchStates(*block, states);
      block = fixture.Open(block->GetName());
      ASSERT_TRUE(block);
    }
  }
}

}  // namespace
}  // namespace block_test
}  // namespace corvenna
