// In passthrough mode a close ends each sequence of backend calls that the
// file opened: one closing call (flags 0x200, position 0, no bytes) per
// side that was used, and none for a side that was not.
#include <string>
#include <vector>

#include "cache/engine/cache_file.h"
#include "tests/cache/engine/lifecycle/lifecycle_fixture.h"

namespace corvenna {
namespace lifecycle_test {
namespace {

constexpr int kPassthrough = 2;

struct PassthroughCase {
  const char* name;
  bool read;
  bool write;
};

class PassthroughCloseTest : public LifecycleTest,
                             public ::testing::WithParamInterface<PassthroughCase> {};

// The closing calls of event.
std::vector<BackendCall> Closing(FakeBackend& backend, int event) {
  std::vector<BackendCall> closing;
  for (const BackendCall& call : backend.Calls(event))
    if (call.flags == 0x200) closing.push_back(call);
  return closing;
}

TEST_P(PassthroughCloseTest, ClosesOnlyTheSidesThatWereUsed) {
  const PassthroughCase& c = GetParam();
  Start([](CacheObject& cache) { cache.SetCacheMode(kPassthrough); });
  CacheFile* file = AddRemoteFile("f", 100);
  ASSERT_EQ(file->Open(nullptr), 0);
  if (c.read) {
    EXPECT_EQ(Read(file, 0, 10), std::string(10, 'r'));
    EXPECT_EQ(Read(file, 10, 10), std::string(10, 'r'));
  }
  if (c.write) {
    ASSERT_EQ(Write(file, 5, "w"), 0);
  }
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
  for (int event : {kBackendEventReadData, kBackendEventWriteData}) {
    const bool used = event == kBackendEventReadData ? c.read : c.write;
    std::vector<BackendCall> calls = backend_.Calls(event);
    std::vector<BackendCall> closing = Closing(backend_, event);
    ASSERT_EQ(closing.size(), used ? 1u : 0u) << event;
    if (!used) {
      EXPECT_TRUE(calls.empty()) << event;
      continue;
    }
    EXPECT_EQ(calls.front().flags, 0x100) << event;
    EXPECT_EQ(calls.back().flags, 0x200) << event;
    EXPECT_EQ(closing[0].position, 0);
    EXPECT_EQ(closing[0].count, 0);
  }
  // Reopened, the sequences start again with their opening calls.
  backend_.ClearCalls();
  ASSERT_EQ(file->Open(nullptr), 0);
  EXPECT_EQ(Read(file, 0, 1), "r");
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
  std::vector<BackendCall> reads = backend_.Calls(kBackendEventReadData);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].flags, 0x100);
  EXPECT_EQ(reads[1].flags, 0x200);
  EXPECT_TRUE(backend_.Calls(kBackendEventWriteData).empty());
}

INSTANTIATE_TEST_SUITE_P(Sides, PassthroughCloseTest,
                         ::testing::Values(PassthroughCase{"OnlyRead", true, false},
                                           PassthroughCase{"OnlyWritten", false, true},
                                           PassthroughCase{"Both", true, true},
                                           PassthroughCase{"Neither", false, false}),
                         [](const ::testing::TestParamInfo<PassthroughCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace lifecycle_test
}  // namespace corvenna
