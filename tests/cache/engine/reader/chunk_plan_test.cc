// How the reader cuts one read into backend requests, per reading
// capability word: positions, counts (the buffer size), the flags word of
// each request and the closing calls, over a file whose size is not a
// multiple of the read block size and that already holds a piece in the
// middle of the read.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/cache/engine/reader/reader_fixture.h"

namespace corvenna {
namespace reader_test {
namespace {

constexpr int64_t R = kRbs;
constexpr int64_t kSize = 2 * R + 1000;
// Present before the read: [R + 100, R + 200).
constexpr int64_t kPieceAt = R + 100;
constexpr int64_t kPieceSize = 100;
// The read: from R - 50 to the end of the file.
constexpr int64_t kReadAt = R - 50;

struct PlanCase {
  const char* what;
  int capabilities;
  std::vector<Request> requests;
};

class ChunkPlanTest : public ReaderFixture, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(ChunkPlanTest, RequestsFollowTheCapabilities) {
  const PlanCase& c = GetParam();
  Build({.capabilities = c.capabilities}, kSize);
  Store(kPieceAt, kPieceSize);
  ASSERT_TRUE(Fetch(kReadAt, kSize - kReadAt));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Requests(), c.requests);
  EXPECT_EQ(reader->GetError(), 0);
  EXPECT_EQ(reader->GetLastRoundError(), 0);
  EXPECT_EQ(file->GetSize(), kSize);
  EXPECT_EQ(Cached(kReadAt, kSize - kReadAt), Remote(kReadAt, kSize - kReadAt));
}

// Flags: 0x1 inside, 0x4 whole file, 0x10 first / 0x40 last of a pass,
// 0x100 first / 0x200 last of a sequence, 0x1000 / 0x2000 not / to the end.
INSTANTIATE_TEST_SUITE_P(
    Capabilities, ChunkPlanTest,
    ::testing::Values(
        // One request for the whole file, no closing call.
        PlanCase{"whole file", 0x100, {{0, kSize, 0x2004}}},
        // Exactly what is missing, a full block at most; the last request
        // of the sequence says so, so no closing call follows.
        PlanCase{"random, any length",
                 0x818,
                 {{kReadAt, 150, 0x2100}, {R + 200, R, 0x2001}, {2 * R + 200, 800, 0x2200}}},
        // Whole blocks from the first missing byte; the short tail still
        // asks for a whole block.
        PlanCase{"random, whole blocks", 0x418, {{kReadAt, R, 0x2100}, {2 * R - 50, R, 0x2200}}},
        // From block starts, up to the last missing byte of the block.
        PlanCase{"block-aligned, any length",
                 0x4 | 0x800,
                 {{0, R, 0x2100}, {R, R, 0x2001}, {2 * R, 1000, 0x2200}}},
        // From position 0 block after block to the end.
        PlanCase{"sequential, whole blocks",
                 0x1 | 0x400,
                 {{0, R, 0x2010}, {R, R, 0x2001}, {2 * R, R, 0x2040}}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) {
      std::string name = info.param.what;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
      return name;
    });

// Serialisation mode 4: four tasks share one sequence, opened and closed by
// calls without data around requests that never overlap.
TEST_F(ReaderFixture, FourTasksShareOneSequence) {
  Build({.capabilities = 0x818, .serialization = 4, .readerThreads = 4}, kSize);
  Store(kPieceAt, kPieceSize);
  ASSERT_TRUE(Fetch(kReadAt, kSize - kReadAt));
  ASSERT_TRUE(Settled());
  std::vector<Request> requests = Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests.front(), (Request{0, 0, 0x2100})) << "the opening call";
  EXPECT_EQ(requests.back(), (Request{0, 0, 0x2200})) << "the closing call";
  std::vector<Request> chunks(requests.begin() + 1, requests.end() - 1);
  std::sort(chunks.begin(), chunks.end());
  EXPECT_EQ(chunks, (std::vector<Request>{
                        {kReadAt, 150, 0x2001}, {R + 200, R, 0x2001}, {2 * R + 200, 800, 0x2001}}));
  EXPECT_EQ(Cached(kReadAt, kSize - kReadAt), Remote(kReadAt, kSize - kReadAt));
}

}  // namespace
}  // namespace reader_test
}  // namespace corvenna
