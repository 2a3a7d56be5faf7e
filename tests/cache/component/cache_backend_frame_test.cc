// The one frame every ReadData and WriteData call goes through: what it
// returns, what reaches the caller, and when the backend counts as failed
// for good.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cache/component/cache_object.h"
#include "foundation/base/result_codes.h"

namespace corvenna {
namespace {

// What the hook does, and what it saw.
struct Script {
  // A non-zero value travels separately from the return value, so a hook can return 0 and still
  // report a failed transfer here.
  int result = 0;    // written through the result pointer
  int returned = 0;  // the hook's return value
  int done = 0;      // written through the done pointer
  int calls = 0;
  std::string file_id;
  void* file_context = nullptr;
  int64_t file_size = 0;
  int64_t position = 0;
  void* buffer = nullptr;
  int count = 0;
  // What the done pointer held when the hook was entered, before the hook wrote its own value
  // through it.
  int done_seen = 0;
  int flags = 0;
};

// Serves both directions, since reads and writes share one hook signature. It records its
// arguments first and only then writes the scripted outcome, so a test can check what went in and
// what came out of the same call. The context must point to a Script that outlives the call.
int ScriptedHook(void* context, const char* fileId, void* fileContext, int64_t fileSize,
                 int64_t position, void* buffer, int count, int* done, int flags, int* result) {
  auto* script = static_cast<Script*>(context);
  ++script->calls;
  script->file_id = fileId;
  script->file_context = fileContext;
  script->file_size = fileSize;
  script->position = position;
  script->buffer = buffer;
  script->count = count;
  // Must come before the write to *done below, or the test would see the scripted value instead of
  // the caller's.
  script->done_seen = *done;
  script->flags = flags;
  *done = script->done;
  *result = script->result;
  return script->returned;
}

// One row of hook behaviour and the outcome expected from it, the same for reads and writes.
struct FrameCase {
  const char* label;
  bool hook;
  bool offline;
  int hook_result;
  int hook_return;
  // What the caller sees.
  int code;
  int result;
  // True expects the hook's 300 in the caller's variable, false expects the caller's own 5 to be
  // left alone.
  bool done_copied;
  bool failed;
};

// The parameter picks the direction: true drives CallWriteData, false CallReadData. Each
// expectation therefore has to hold for both.
class CacheBackendFrame : public ::testing::TestWithParam<bool> {
 protected:
  bool writing() const { return GetParam(); }

  // The marker dies when this returns, so script.file_context must not be used after a call made
  // through here. The test that compares that pointer makes its own call for this reason.
  int Call(CacheObject& cache, char* buffer, int* done, int* result) {
    int marker = 0;
    return writing()
               ? cache.CallWriteData("file-7", &marker, 5000, 4096, buffer, 512, 0x11, done, result)
               : cache.CallReadData("file-7", &marker, 5000, 4096, buffer, 512, 0x11, done, result);
  }

  // The cache gets the bare Script pointer as hook context, so the script has to stay alive as
  // long as calls are made.
  void SetHook(CacheObject& cache, Script* script) {
    if (writing())
      cache.SetWriteDataHook(&ScriptedHook, script);
    else
      cache.SetReadDataHook(&ScriptedHook, script);
  }
};

TEST_P(CacheBackendFrame, CodeResultDoneAndFailureFollowTheHook) {
  // The result 0x8F alone makes a failure permanent: it replaces even a hook return of 9 with
  // kCacheInternalHandlerError, while 0x8E passes through with code 0. A plain return of 14 comes
  // back as the code and records nothing. The done count is copied only when the hook returned 0,
  // whatever the result says.
  const FrameCase cases[] = {
      {"no hook", false, false, 0, 0, kCacheInternalPropertyNotSet, 0x8F, false, false},
      {"offline", true, true, 0, 0, kCacheInternalStorageOffline, 0x8F, false, false},
      {"permanent failure", true, false, 0x8F, 0, kCacheInternalHandlerError, 0x8F, true, true},
      {"permanent failure, hook failed", true, false, 0x8F, 9, kCacheInternalHandlerError, 0x8F,
       false, true},
      {"other result", true, false, 0x8E, 0, 0, 0x8E, true, false},
      {"non-zero return", true, false, 0, 14, 14, 0, false, false},
      {"success", true, false, 0, 0, 0, 0, true, false},
  };
  for (const FrameCase& item : cases) {
    SCOPED_TRACE(item.label);
    CacheObject cache("name", "/nowhere");
    Script script;
    script.result = item.hook_result;
    script.returned = item.hook_return;
    script.done = 300;
    if (item.hook) SetHook(cache, &script);
    cache.SetOffline(item.offline ? 1 : 0);
    char buffer[512];
    // The starting values 5 and -1 match nothing the hook writes. A done of 5 afterwards means it
    // was not touched, and since no row expects -1, the frame has to set the result even when the
    // hook is not run.
    int done = 5;
    int result = -1;
    EXPECT_EQ(Call(cache, buffer, &done, &result), item.code);
    EXPECT_EQ(result, item.result);
    EXPECT_EQ(done, item.done_copied ? 300 : 5);
    EXPECT_EQ(cache.IsBackendFailed(), item.failed);
    EXPECT_EQ(cache.GetBackendError(), item.failed ? kCacheInternalHandlerError : 0);
    // An offline cache has a hook but must not reach it, so its count stays 0 like that of the row
    // without one.
    EXPECT_EQ(script.calls, item.hook && !item.offline ? 1 : 0);
  }
}

TEST_P(CacheBackendFrame, HookGetsEveryArgumentInPlace) {
  CacheObject cache("name", "/nowhere");
  Script script;
  SetHook(cache, &script);
  char buffer[512];
  int done = 77;
  int result = -1;
  int marker = 0;
  int code =
      writing()
          ? cache.CallWriteData("file-7", &marker, 5000, 4096, buffer, 512, 0x11, &done, &result)
          : cache.CallReadData("file-7", &marker, 5000, 4096, buffer, 512, 0x11, &done, &result);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(script.file_id, "file-7");
  EXPECT_EQ(script.file_context, &marker);
  EXPECT_EQ(script.file_size, 5000);
  EXPECT_EQ(script.position, 4096);
  EXPECT_EQ(script.buffer, buffer);
  EXPECT_EQ(script.count, 512);
  // The caller's done value is handed in to the hook, not a zeroed local.
  EXPECT_EQ(script.done_seen, 77);
  EXPECT_EQ(script.flags, 0x11);
}

TEST_P(CacheBackendFrame, PermanentFailureOutlivesLaterSuccess) {
  CacheObject cache("name", "/nowhere");
  Script script;
  script.result = 0x8F;
  SetHook(cache, &script);
  char buffer[512];
  int done = 0;
  int result = 0;
  EXPECT_EQ(Call(cache, buffer, &done, &result), kCacheInternalHandlerError);
  // A later call that succeeds does not clear the record.
  script.result = 0;
  // Code 0 here shows that the recorded failure does not block later calls either: the hook still
  // runs and its outcome is returned.
  EXPECT_EQ(Call(cache, buffer, &done, &result), 0);
  EXPECT_TRUE(cache.IsBackendFailed());
  EXPECT_EQ(cache.GetBackendError(), kCacheInternalHandlerError);
}

// Only the opposite direction has a hook, so the call must end as if none were set instead of
// falling back to it.
TEST_P(CacheBackendFrame, TheOtherDirectionsHookIsNeverCalled) {
  CacheObject cache("name", "/nowhere");
  Script script;
  if (writing())
    cache.SetReadDataHook(&ScriptedHook, &script);
  else
    cache.SetWriteDataHook(&ScriptedHook, &script);
  char buffer[512];
  int done = 0;
  int result = 0;
  EXPECT_EQ(Call(cache, buffer, &done, &result), kCacheInternalPropertyNotSet);
  EXPECT_EQ(script.calls, 0);
}

// The generator turns the bool into a readable suffix, so a failing test names its direction.
INSTANTIATE_TEST_SUITE_P(Directions, CacheBackendFrame, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WriteData" : "ReadData"; });

}  // namespace
}  // namespace corvenna
