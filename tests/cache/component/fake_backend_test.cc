// The fake backend that every cache test stands on, reached through the
// hook adapter as the cache object calls it: the bytes it serves and keeps,
// what its scripts do to a call, and what it logs.
#include "tests/cache/support/fake_backend.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace corvenna {
namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), seed);
  return bytes;
}

struct Answer {
  int returned;
  int done;
  int result;
};

class FakeBackendTest : public ::testing::Test {
 protected:
  // done and result start as a frame would pass them: the caller's count
  // and 0; a value the backend leaves alone shows up unchanged.
  Answer Read(const char* id, int64_t position, std::vector<uint8_t>& into, int flags = 0,
              int64_t size = 0, int startDone = -7) {
    Answer answer{0, startDone, 0};
    answer.returned =
        BackendHooks::ReadData(&hooks, id, &context, size, position, into.data(),
                               static_cast<int>(into.size()), &answer.done, flags, &answer.result);
    return answer;
  }
  Answer Write(const char* id, int64_t position, std::vector<uint8_t> bytes, int64_t size,
               int flags = 0, int startDone = -7) {
    Answer answer{0, startDone, 0};
    answer.returned = BackendHooks::WriteData(&hooks, id, &context, size, position, bytes.data(),
                                              static_cast<int>(bytes.size()), &answer.done, flags,
                                              &answer.result);
    return answer;
  }

  FakeBackend backend;
  BackendHooks hooks{backend};
  int context = 0;
};

TEST_F(FakeBackendTest, ReadsServeTheRemoteAndStopAtItsEnd) {
  const std::vector<uint8_t> a = Pattern(100, 1);
  backend.SetRemote("a", a);
  backend.SetRemote("b", Pattern(10, 200));
  std::vector<uint8_t> middle(30, 0xEE);
  Answer answer = Read("a", 40, middle, 0x100, 100);
  EXPECT_EQ(answer.returned, 0);
  EXPECT_EQ(answer.done, 30);
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(middle, std::vector<uint8_t>(a.begin() + 40, a.begin() + 70));

  std::vector<uint8_t> tail(30, 0xEE);
  Answer short_read = Read("a", 90, tail);
  EXPECT_EQ(short_read.done, 10);
  EXPECT_EQ(short_read.result, 0x81) << "a read past the remote's end must say where it ends";
  std::vector<uint8_t> expected(30, 0xEE);
  std::copy(a.begin() + 90, a.end(), expected.begin());
  EXPECT_EQ(tail, expected) << "bytes past the remote's end were touched";

  std::vector<uint8_t> beyond(4, 0xEE);
  EXPECT_EQ(Read("b", 50, beyond).done, 0);
  backend.Queue(kBackendEventReadData, {.result = 0x83});
  EXPECT_EQ(Read("b", 50, beyond).result, 0x83) << "a scripted answer was replaced";
  std::vector<uint8_t> unknown(4, 0xEE);
  EXPECT_EQ(Read("never-written", 0, unknown).done, 0);
  EXPECT_EQ(backend.Remote("b"), Pattern(10, 200)) << "a read changed the remote";
}

TEST_F(FakeBackendTest, WritesKeepTheBytesAndTheCallsSize) {
  backend.SetRemote("f", Pattern(50, 1));
  EXPECT_EQ(Write("f", 10, Pattern(5, 100), 50).done, 5);
  std::vector<uint8_t> expected = Pattern(50, 1);
  std::copy_n(Pattern(5, 100).begin(), 5, expected.begin() + 10);
  EXPECT_EQ(backend.Remote("f"), expected);

  // Past the end: the gap reads as zeros.
  EXPECT_EQ(Write("f", 60, Pattern(4, 9), 64).done, 4);
  expected.resize(60, 0);
  for (uint8_t b : Pattern(4, 9)) expected.push_back(b);
  EXPECT_EQ(backend.Remote("f"), expected);

  // A smaller size shrinks the remote, a closing call with no bytes too.
  EXPECT_EQ(Write("f", 0, {}, 20, 0x200).done, 0);
  expected.resize(20);
  EXPECT_EQ(backend.Remote("f"), expected);
  EXPECT_EQ(Write("f", 18, Pattern(4, 7), 20).done, 4) << "a write reaching past Size grows it";
  EXPECT_EQ(backend.Remote("f").size(), 22u);
  EXPECT_EQ(backend.Remote("g"), std::vector<uint8_t>{}) << "another file saw the writes";
}

TEST_F(FakeBackendTest, ScriptedCallsAnswerAsTold) {
  struct Case {
    const char* what;
    BackendStep step;
    int returned;
    int done;  // -7: the caller's value left alone
    int result;
    size_t moved;  // bytes that reach the remote
  };
  const Case cases[] = {
      {"honest", {}, 0, 8, 0, 8},
      {"latency", {.latencyMs = 30}, 0, 8, 0, 8},
      {"result 0x81", {.result = 0x81}, 0, 8, 0x81, 8},
      {"result 0x8E, nothing done", {.result = 0x8E, .shortCount = 0}, 0, 0, 0x8E, 0},
      {"result 0x8F", {.result = 0x8F, .shortCount = 0}, 0, 0, 0x8F, 0},
      {"other result", {.result = 0x55}, 0, 8, 0x55, 8},
      {"short count", {.shortCount = 3}, 0, 3, 0, 3},
      {"short count above the count", {.shortCount = 30}, 0, 8, 0, 8},
      {"non-zero return", {.result = 0x8E, .returnCode = 5}, 5, -7, 0x8E, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    backend.SetRemote("w", {});
    backend.Queue(kBackendEventWriteData, c.step);
    auto before = std::chrono::steady_clock::now();
    Answer answer = Write("w", 0, Pattern(8, 1), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - before,
              std::chrono::milliseconds(c.step.latencyMs));
    EXPECT_EQ(answer.returned, c.returned);
    EXPECT_EQ(answer.done, c.done);
    EXPECT_EQ(answer.result, c.result);
    EXPECT_EQ(backend.Remote("w"), Pattern(c.moved, 1));

    backend.SetRemote("r", Pattern(8, 40));
    backend.Queue(kBackendEventReadData, c.step);
    std::vector<uint8_t> into(8, 0);
    answer = Read("r", 0, into);
    EXPECT_EQ(answer.returned, c.returned);
    EXPECT_EQ(answer.done, c.done);
    EXPECT_EQ(answer.result, c.result);
    std::vector<uint8_t> expected = Pattern(c.moved, 40);
    expected.resize(8, 0);
    EXPECT_EQ(into, expected);
  }
}

TEST_F(FakeBackendTest, AFilesStepsComeFirstThenAnyFilesThenTheStandingStep) {
  backend.SetRemote("a", Pattern(8, 0));
  backend.SetRemote("b", Pattern(8, 0));
  backend.SetStanding(kBackendEventReadData, {.result = 0x81});
  backend.Queue(kBackendEventReadData, {.result = 0x8E}, "b");
  backend.Queue(kBackendEventReadData, {.result = 0x55});
  backend.Queue(kBackendEventWriteData, {.result = 0x8F});  // another event's
  std::vector<uint8_t> into(8);
  EXPECT_EQ(Read("a", 0, into).result, 0x55);
  EXPECT_EQ(Read("b", 0, into).result, 0x8E);
  EXPECT_EQ(Read("b", 0, into).result, 0x81);
  EXPECT_EQ(Read("a", 0, into).result, 0x81);
  backend.ClearScript();
  EXPECT_EQ(Read("a", 0, into).result, 0);
  EXPECT_EQ(Write("a", 0, Pattern(1, 0), 8).result, 0) << "a cleared step was taken";
}

TEST_F(FakeBackendTest, AHeldCallMovesNothingUntilReleased) {
  backend.SetRemote("h", Pattern(16, 0));
  backend.Queue(kBackendEventWriteData, {.hold = true});
  auto writer = std::async(std::launch::async, [&] { return Write("h", 0, Pattern(16, 100), 16); });
  ASSERT_TRUE(backend.WaitUntilHeld(1, 5000));
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(backend.Remote("h"), Pattern(16, 0));
  EXPECT_TRUE(backend.Calls().empty()) << "a running call was logged";
  backend.ReleaseHeld();
  EXPECT_EQ(writer.get().done, 16);
  EXPECT_EQ(backend.Remote("h"), Pattern(16, 100));
  EXPECT_FALSE(backend.WaitUntilHeld(1, 0)) << "the released call still counts as held";
}

TEST_F(FakeBackendTest, EveryCallIsLoggedWithItsArgumentsAnswersThreadAndTimes) {
  backend.SetRemote("x", Pattern(32, 0));
  backend.Queue(kBackendEventReadData, {.latencyMs = 20, .result = 0x81, .shortCount = 5});
  std::vector<uint8_t> into(12);
  Read("x", 7, into, 0x1001, 32);
  std::thread other([&] { Write("y", 3, Pattern(4, 0), 9, 0x2002); });
  other.join();

  std::vector<BackendCall> calls = backend.Calls();
  ASSERT_EQ(calls.size(), 2u);
  const BackendCall& read = calls[0];
  EXPECT_EQ(read.event, kBackendEventReadData);
  EXPECT_EQ(read.fileId, "x");
  EXPECT_EQ(read.size, 32);
  EXPECT_EQ(read.position, 7);
  EXPECT_EQ(read.count, 12);
  EXPECT_EQ(read.flags, 0x1001);
  EXPECT_EQ(read.done, 5);
  EXPECT_EQ(read.result, 0x81);
  EXPECT_EQ(read.returned, 0);
  EXPECT_EQ(read.thread, std::this_thread::get_id());
  EXPECT_GE(read.ended - read.started, std::chrono::milliseconds(20));
  const BackendCall& write = calls[1];
  EXPECT_EQ(write.event, kBackendEventWriteData);
  EXPECT_EQ(write.fileId, "y");
  EXPECT_EQ(write.size, 9);
  EXPECT_EQ(write.position, 3);
  EXPECT_EQ(write.flags, 0x2002);
  EXPECT_EQ(write.done, 4);
  EXPECT_NE(write.thread, std::this_thread::get_id());
  EXPECT_GE(write.started, read.ended);
  EXPECT_EQ(backend.Calls(kBackendEventWriteData).size(), 1u);
  // Another event of the component (Status) is logged and answered.
  void* slots[13] = {};
  int byteCounts[7] = {};
  EXPECT_EQ(FakeBackend::EventFunction(backend.user(), 9, 6, slots, byteCounts), 0);
  ASSERT_EQ(backend.Calls().size(), 3u);
  EXPECT_EQ(backend.Calls()[2].event, 9);
  EXPECT_FALSE(backend.AnyCallsOverlapped());
  backend.ClearCalls();
  EXPECT_TRUE(backend.Calls().empty());
}

TEST_F(FakeBackendTest, OverlappingCallsAreSeenInTheLog) {
  backend.SetRemote("o", Pattern(8, 0));
  backend.Queue(kBackendEventReadData, {.hold = true});
  std::vector<uint8_t> first(8), second(8);
  auto held = std::async(std::launch::async, [&] { return Read("o", 0, first); });
  ASSERT_TRUE(backend.WaitUntilHeld(1, 5000));
  Read("o", 0, second);
  backend.ReleaseHeld();
  held.get();
  EXPECT_TRUE(backend.AnyCallsOverlapped());
}

TEST_F(FakeBackendTest, AHostBackedRemoteOutlivesAKilledProcess) {
  ScratchDir scratch;
  std::string path = scratch.File("remote");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FakeBackend inChild;
    BackendHooks childHooks{inChild};
    inChild.HostBacked("k", path);
    std::vector<uint8_t> bytes = Pattern(64, 3);
    int done = 0, result = 0;
    childHooks.WriteData(&childHooks, "k", nullptr, 64, 0, bytes.data(), 64, &done, 0, &result);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  backend.HostBacked("k", path);
  EXPECT_EQ(backend.Remote("k"), Pattern(64, 3));
  std::vector<uint8_t> into(10);
  EXPECT_EQ(Read("k", 60, into).done, 4);
  Write("k", 0, Pattern(2, 9), 64);
  FakeBackend later;
  later.HostBacked("k", path);
  EXPECT_EQ(later.Remote("k")[1], 10);
}

}  // namespace
}  // namespace corvenna
