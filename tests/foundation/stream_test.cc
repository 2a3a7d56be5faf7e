#include "foundation/component/stream.h"

#include <gtest/gtest.h>

#include "tests/support/memory_stream.h"

namespace corvenna {
namespace {

// A stream that keeps the base GetPosition and GetLength.
class BaseLengthStream : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
};

TEST(StreamLength, LeavesThePositionWhereItWas) {
  for (int64_t start : {0, 3, 7}) {  // the start, the middle and the end
    BaseLengthStream stream("abcdefg");
    ASSERT_EQ(stream.SetPosition(start), 0);
    EXPECT_EQ(stream.GetLength(), 7) << start;
    EXPECT_EQ(stream.GetPosition(), start);
    EXPECT_EQ(stream.Position(), start);
  }
}

TEST(StreamLength, FailedSeekToTheEndIsNotALength) {
  BaseLengthStream stream("abcdefg");
  stream.SetPosition(2);
  stream.fail_seek_end = true;
  EXPECT_EQ(stream.GetLength(), -1);
  EXPECT_EQ(stream.GetLastErrorCode(), 29);
  EXPECT_EQ(stream.Position(), 2);
}

}  // namespace
}  // namespace corvenna
