// How queued ranges join, split and stay inside the file, seen through the
// fragments a random-access backend of any length is sent.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/cache/engine/writer/writer_fixture.h"

namespace corvenna {
namespace {

constexpr int64_t kFileSize = 0x8000;

using Span = std::pair<int64_t, int64_t>;  // position, count

// The queued spans are applied in order, then the removed ones; sent must match the calls exactly,
// including their order.
struct QueueCase {
  const char* label;
  std::vector<Span> queued;
  std::vector<Span> removed;
  std::vector<Span> sent;
};

// The second number is a count, not an end. {90, 55} ends at 145, inside the range from 140 to
// 150, so the joined range runs from 90 to 150 and is sent as {90, 60}. For a negative start only
// the position changes: {-10, 20} becomes {0, 20}, not {0, 10}.
const QueueCase kQueueCases[] = {
    {"disjoint ranges stay apart", {{100, 10}, {200, 10}}, {}, {{100, 10}, {200, 10}}},
    {"touching ranges join", {{100, 10}, {110, 10}}, {}, {{100, 20}}},
    {"a longer range of the same start extends it", {{100, 10}, {100, 30}}, {}, {{100, 30}}},
    {"a range between two joins all three", {{100, 10}, {120, 10}, {105, 20}}, {}, {{100, 30}}},
    {"a range just before another becomes its start", {{120, 10}, {110, 10}}, {}, {{110, 20}}},
    {"a range over several absorbs them",
     {{100, 10}, {120, 10}, {140, 10}, {90, 55}},
     {},
     {{90, 60}}},
    {"a removal inside a range splits it", {{100, 100}}, {{120, 10}}, {{100, 20}, {130, 70}}},
    {"a removal over ranges deletes them", {{100, 10}, {120, 10}}, {{90, 50}}, {}},
    {"removals cut a range's head and tail", {{100, 100}}, {{50, 70}, {180, 70}}, {{120, 60}}},
    {"a range is cut at the file's end", {{kFileSize - 5, 100}}, {}, {{kFileSize - 5, 5}}},
    {"a range past the end is dropped", {{kFileSize, 10}}, {}, {}},
    {"a negative start counts from 0", {{-10, 20}}, {}, {{0, 20}}},
};

class CacheWriterQueue : public ::testing::TestWithParam<QueueCase> {};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// QueueCase.
void PrintTo(const QueueCase& queue, std::ostream* out) {
  *out << queue.label;
}

TEST_P(CacheWriterQueue, SendsTheRangesLeftAfterJoiningAndRemoving) {
  const QueueCase& queue = GetParam();
  WriterFixture fixture({.writing = 0x8 | 0x2000 | 0x800});
  CacheFile* file = fixture.OpenFile("file", Pattern(kFileSize, 14));
  ASSERT_NE(nullptr, file);
  // The spans are queued directly, without a write, so the data to send must be local already and
  // the remote must still equal the initial pattern afterwards.
  fixture.ReadAll(file);
  FileWriter* writer = file->GetWriter();
  for (const auto& [position, count] : queue.queued) writer->Queue(position, count);
  for (const auto& [position, count] : queue.removed) writer->Remove(position, count);
  fixture.backend().ClearCalls();

  ASSERT_EQ(0, fixture.FlushAndWait(file));
  std::vector<Span> sent;
  // Calls with this bit are skipped because they are not queued ranges; the closing calls that
  // other tests expect, {0, 0, 0x2}, carry no bytes.
  for (const WriteCall& call : fixture.WriteCalls())
    if (!(call.flags & 0x2)) sent.push_back({call.position, call.count});
  EXPECT_EQ(queue.sent, sent);
  fixture.ExpectRemoteMatches(file);
}

// Test names may hold no spaces or punctuation and must be unique, so "touching ranges join"
// becomes "touchingrangesjoin". Two labels that differ only in the dropped characters would
// collide.
INSTANTIATE_TEST_SUITE_P(Ranges, CacheWriterQueue, ::testing::ValuesIn(kQueueCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* c = info.param.label; *c; ++c)
                             if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
}  // namespace corvenna
