/*
 * Tests the text statements and the error store of ComponentCore. Config takes a bare name as a
 * query or name=value as an assignment, leaves its answer in the result pointer, and returns 0, or
 * -1 for an unknown name. CodePage and LogLevel belong to one core, ZeroMemory to the whole
 * process, and error texts and codes to each thread within a core. Tests with several threads use
 * barriers to fix the order of writes, resets and reads.
 */
#include "foundation/component/component_core.h"

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/debug_log.h"

namespace corvenna {
namespace {

// Sends one statement and returns the answer it left.
std::string Answer(ComponentCore& core, const char* statement, int* code = nullptr) {
  // Starting from null makes a statement that leaves no answer show up as "(null)" instead of an
  // empty text. The answer is returned as a copy because the thread's next statement may replace
  // it.
  const char* result = nullptr;
  int rc = core.Config(statement, result);
  if (code) *code = rc;
  return result ? result : "(null)";
}

// ZeroMemory is process-wide, so its default is seen here only while no earlier test has left the
// flag on.
TEST(ComponentCoreConfig, NewCoreAnswersTheDefaults) {
  ComponentCore core;
  const struct {
    const char* query;
    const char* answer;
  } cases[] = {{"LogLevel", "1"},        {"CodePage", "0"},    {"CharsetMode", "0"},
               {"LogDebugOption", "0"},  {"LogDebugFile", ""}, {"ZeroMemory", "False"},
               {"AllInMainThread", "0"}, {"LastError", ""}};
  for (const auto& c : cases) {
    int code = -99;
    EXPECT_EQ(Answer(core, c.query, &code), c.answer) << c.query;
    EXPECT_EQ(code, 0) << c.query;
  }
}

// Values are converted on the way in. CharsetMode keeps eight signed bits: 300 - 256 = 44 and 200
// - 256 = -56. LogDebugOption keeps the low 32 bits, so 0x100000000 becomes 0. Hex and "yes" are
// accepted as numbers, the file name loses its outer blanks and quotes, and AllInMainThread
// accepts 1 but still answers 0.
TEST(ComponentCoreConfig, AssignmentsReadBackAsStored) {
  const struct {
    const char* assignment;
    const char* query;
    const char* answer;
  } cases[] = {
      {"CodePage=0x10", "CodePage", "16"},
      {"CodePage=yes", "codepage", "1"},
      {"LogLevel=4", "LogLevel", "4"},
      {"CharsetMode=300", "CharsetMode", "44"},  // kept as a signed byte
      {"CharsetMode=200", "CharsetMode", "-56"},
      {"LogDebugOption=-1", "LogDebugOption", "4294967295"},  // low 32 bits, unsigned
      {"LogDebugOption=0x100000000", "LogDebugOption", "0"},
      {"LogDebugFile=  \"/tmp/a b.log\"  ", "LogDebugFile", "/tmp/a b.log"},
      {"AllInMainThread=1", "AllInMainThread", "0"},
  };
  for (const auto& c : cases) {
    // A new core for each case keeps one assignment from showing in the next case's answer.
    ComponentCore core;
    int code = -99;
    EXPECT_EQ(Answer(core, c.assignment, &code), "") << c.assignment;
    EXPECT_EQ(code, 0) << c.assignment;
    EXPECT_EQ(Answer(core, c.query), c.answer) << c.assignment;
  }
}

TEST(ComponentCoreConfig, CodePageAssignmentReachesGetCodePage) {
  ComponentCore core;
  const char* result;
  ASSERT_EQ(core.Config("CodePage=0x10", result), 0);
  EXPECT_EQ(core.GetCodePage(), 16);
}

TEST(ComponentCoreConfig, LogLevelIsTheComponentsOwnNotTheDebugLogs) {
  // Read before the assignment, so the comparison works whatever level the process started with.
  const int process_level = DebugLog::GetLogLevel();
  ComponentCore core;
  const char* result;
  ASSERT_EQ(core.Config("LogLevel=4", result), 0);
  EXPECT_EQ(core.GetLogLevel(), 4);
  EXPECT_EQ(DebugLog::GetLogLevel(), process_level);
}

TEST(ComponentCoreConfig, UnknownNameFailsWithTextButLeavesTheCode) {
  // The last name fails because of its leading blank: names are not trimmed before they are
  // matched.
  for (const char* statement : {"NoSuchKey=1", "NoSuchKey", " LogLevel"}) {
    ComponentCore core;
    // A code set beforehand shows that the failed statement replaces the error text but not the
    // stored code.
    core.SetLastErrorCode(9);
    int code = 0;
    EXPECT_EQ(Answer(core, statement, &code), "") << statement;
    EXPECT_EQ(code, -1) << statement;
    EXPECT_STREQ(core.GetLastError(), "Unknown config setting.") << statement;
    EXPECT_EQ(core.GetLastErrorCode(), 9) << statement;
  }
}

TEST(ComponentCoreConfig, LastErrorIsReadOnly) {
  ComponentCore core;
  core.SetLastError("disk on fire");
  int code = -99;
  // The assignment is accepted with 0 yet changes nothing, so callers cannot tell from the return
  // code that it had no effect.
  EXPECT_EQ(Answer(core, "LastError=calm", &code), "");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Answer(core, "lasterror"), "disk on fire");
}

TEST(ComponentCoreConfig, ZeroMemoryIsSharedByEveryComponent) {
  ComponentCore first, second;
  const char* result;
  ASSERT_EQ(first.Config("ZeroMemory=YES", result), 0);
  EXPECT_EQ(Answer(second, "ZeroMemory"), "True");
  // This also leaves the shared flag off for tests that run later in the same process.
  ASSERT_EQ(second.Config("ZeroMemory=2", result), 0);  // only TRUE, yes and 1 are true
  EXPECT_EQ(Answer(first, "ZeroMemory"), "False");
}

TEST(ComponentCoreConfig, AnswerLastsUntilTheThreadsNextStatement) {
  ComponentCore core;
  const char* result;
  ASSERT_EQ(core.Config("CharsetMode=-3", result), 0);
  ASSERT_EQ(core.Config("CharsetMode", result), 0);
  // Keeps the pointer, not a copy, so the check after the join shows that another thread's
  // statement did not overwrite this thread's answer.
  const char* kept = result;
  std::thread other([&] { EXPECT_EQ(Answer(core, "LogLevel"), "1"); });
  other.join();
  EXPECT_STREQ(kept, "-3");
  // From here on kept must not be read, because this statement ends the lifetime of the answer it
  // points to.
  ASSERT_EQ(core.Config("LogLevel=7", result), 0);
  EXPECT_STREQ(result, "");
}

TEST(ComponentCoreConfigResult, UnsignedSixtyFourBitValuesStayUnsigned) {
  ComponentCore core;
  const char* result = nullptr;
  EXPECT_EQ(core.SetConfigResult(result, UINT64_MAX), 0);
  EXPECT_STREQ(result, "18446744073709551615");
  // Taken as a signed 32-bit number this value would print as -1, as UINT64_MAX would in 64 bits.
  EXPECT_EQ(core.SetConfigResult(result, 4294967295u), 0);
  EXPECT_STREQ(result, "4294967295");
  EXPECT_EQ(core.SetConfigResult(result, -5), 0);
  EXPECT_STREQ(result, "-5");
}

TEST(ComponentCoreErrors, EveryThreadReadsBackItsOwnErrors) {
  ComponentCore core;
  constexpr int kThreads = 6;
  // One place more than there are workers, for the main thread, which has to arrive as well or the
  // workers would wait forever.
  std::barrier all_set(kThreads + 1);
  std::vector<std::thread> threads;
  for (int i = 1; i <= kThreads; ++i) {
    threads.emplace_back([&core, &all_set, i] {
      std::string text = "failure " + std::to_string(i);
      core.SetLastError(text.c_str());
      core.SetLastErrorCode(i);
      core.SetEventErrorAndCode(100 + i, ("event " + text).c_str());
      all_set.arrive_and_wait();  // every thread has written before any reads
      EXPECT_EQ(core.GetLastError(), text);
      EXPECT_EQ(core.GetLastErrorCode(), i);
      EXPECT_EQ(core.GetEventError(), "event " + text);
      EXPECT_EQ(core.GetEventErrorCode(), 100 + i);
      EXPECT_EQ(Answer(core, "LastError"), text);
    });
  }
  all_set.arrive_and_wait();
  for (auto& t : threads) t.join();
  // This thread starts after the writers have ended, so it also shows that a new thread does not
  // inherit the errors of finished ones.
  std::thread clean([&core] {
    EXPECT_STREQ(core.GetLastError(), "");
    EXPECT_EQ(core.GetLastErrorCode(), 0);
    EXPECT_STREQ(core.GetEventError(), "");
    EXPECT_EQ(core.GetEventErrorCode(), 0);
    EXPECT_EQ(core.IsLastErrorTextEmpty(), 1);
  });
  clean.join();
}

TEST(ComponentCoreErrors, DefaultTextOnlyForOutOfMemory) {
  ComponentCore core;
  // The given code is returned unchanged in each call, but only 200 also sets a text; 5 and 0
  // leave the existing text as it was.
  EXPECT_EQ(core.SetDefaultErrorText(200), 200);
  EXPECT_STREQ(core.GetLastError(), "Out of memory.");
  core.SetLastError("kept");
  EXPECT_EQ(core.SetDefaultErrorText(5), 5);
  EXPECT_EQ(core.SetDefaultErrorText(0), 0);
  EXPECT_STREQ(core.GetLastError(), "kept");
  EXPECT_EQ(core.GetLastErrorCode(), 0);  // the code is the caller's to store
}

TEST(ComponentCoreErrors, EventErrorWithNullTextKeepsTheCode) {
  ComponentCore core;
  core.SetEventErrorAndCode(3, "old");
  // Null replaces "old" with an empty text, while the new code is stored and returned.
  EXPECT_EQ(core.SetEventErrorAndCode(7, nullptr), 7);
  EXPECT_STREQ(core.GetEventError(), "");
  EXPECT_EQ(core.IsEventErrorTextEmpty(), 1);
  EXPECT_EQ(core.GetEventErrorCode(), 7);
  core.ClearEventError();
  EXPECT_EQ(core.GetEventErrorCode(), 0);
}

TEST(ComponentCoreErrors, SetLastErrorTreatsNullAsEmptyAndLeavesTheCode) {
  ComponentCore core;
  core.SetLastErrorCode(12);
  core.SetLastError("text");
  // Clearing the text this way does not clear the error: code 12 stays until it is set or reset
  // separately.
  EXPECT_EQ(core.SetLastError(nullptr), 0);
  EXPECT_EQ(core.IsLastErrorTextEmpty(), 1);
  EXPECT_EQ(core.GetLastErrorCode(), 12);
}

TEST(ComponentCoreReset, ClearsOnlyThisThreadsErrorAndTheCharsetMode) {
  ComponentCore core;
  const char* result;
  ASSERT_EQ(core.Config("CharsetMode=5", result), 0);
  ASSERT_EQ(core.Config("CodePage=65001", result), 0);
  ASSERT_EQ(core.Config("LogLevel=3", result), 0);
  // The first barrier makes sure the other thread's error exists before Reset runs, and the second
  // holds back its reads until Reset is done. Without them the test could pass without Reset ever
  // meeting a foreign error.
  std::barrier set(2), reset(2);
  std::thread other([&] {
    core.SetLastError("other");
    core.SetLastErrorCode(4);
    set.arrive_and_wait();
    reset.arrive_and_wait();
    EXPECT_STREQ(core.GetLastError(), "other");
    EXPECT_EQ(core.GetLastErrorCode(), 4);
  });
  core.SetLastError("mine");
  core.SetLastErrorCode(8);
  set.arrive_and_wait();
  EXPECT_EQ(core.Reset(), 1);
  reset.arrive_and_wait();
  other.join();
  EXPECT_STREQ(core.GetLastError(), "");
  EXPECT_EQ(core.GetLastErrorCode(), 0);
  EXPECT_EQ(Answer(core, "CharsetMode"), "0");
  EXPECT_EQ(core.GetCodePage(), 65001);
  EXPECT_EQ(core.GetLogLevel(), 3);
}

// A derived core that handles a key of its own and passes the rest on.
class KeyedCore : public ComponentCore {
 public:
  int ApplyConfig(ConfigStatement* statement, const char*& result) override {
    // Names this class does not know must go on to the base, or the built-in settings would stop
    // answering.
    if (!statement->NameIs("Own")) return ComponentCore::ApplyConfig(statement, result);
    return SetConfigResult(result, "mine");
  }
};

TEST(ComponentCoreConfig, DerivedHandlerSeesItsKeysFirst) {
  KeyedCore core;
  // Lower case finds "Own", so NameIs ignores case. "Other" below falls through both handlers and
  // ends in -1.
  EXPECT_EQ(Answer(core, "own"), "mine");
  EXPECT_EQ(Answer(core, "LogLevel"), "1");
  int code = 0;
  EXPECT_EQ(Answer(core, "Other", &code), "");
  EXPECT_EQ(code, -1);
}

}  // namespace
}  // namespace corvenna
