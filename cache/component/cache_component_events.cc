// The cache object's hooks and the process-wide log hook, turned into the
// component's events on the event sink, and the raisers of those events.
#include "cache/component/cache_component_core.h"
#include "foundation/base/result_codes.h"

namespace corvenna {
namespace {

// What a handler reports through the event error: -1 stands for 14.
constexpr int kHandlerFailed = -1;
constexpr int kHandlerFailedCode = 14;
constexpr int kProgressOfClear = 1;

CacheComponentCore* CoreOf(void* context) {
  return static_cast<CacheComponentCore*>(context);
}

// The event slots hold texts as char*; the handlers only read them.
char* SlotText(const char* text) {
  return const_cast<char*>(text ? text : "");
}

}  // namespace

void CacheLogHook(void* context, int level, const char* text) {
  CacheComponentCore* core = CoreOf(context);
  core->ClearEventError();
  core->FireLog(level, text);
  int code = core->GetEventErrorCode();
  if (code == kHandlerFailed) code = kHandlerFailedCode;
  if (code != 0) core->SetLastErrorFromCode(code);
}

int CacheComponentCore::HandleEventResult() {
  int code = GetEventErrorCode();
  if (code == kHandlerFailed) code = kHandlerFailedCode;
  return code != 0 ? SetLastErrorFromCode(code) : 0;
}

// ---- Hook trampolines ----

int CacheComponentCore::StatusHook(void* context, CacheStats* stats, CacheStatusInfo* info) {
  CacheComponentCore* core = CoreOf(context);
  core->ClearEventError();
  core->StoreStatus(stats, info);
  int64_t storageSize, presentSize, changedSize;
  int changedFiles, errorCode;
  {
    RecursiveMutexGuard guard(core->state_mutex_);
    storageSize = core->storage_size_;
    presentSize = core->present_data_size_;
    changedSize = core->changed_data_size_;
    changedFiles = core->changed_file_count_;
    errorCode = core->status_error_code_;
  }
  core->FireStatus(storageSize, presentSize, changedSize, changedFiles, errorCode,
                   info ? info->GetErrorText() : "");
  return core->HandleEventResult();
}

int CacheComponentCore::ReadDataHook(void* context, const char* fileId, void* fileContext,
                                     int64_t fileSize, int64_t position, void* buffer, int count,
                                     int* done, int flags, int* result) {
  CacheComponentCore* core = CoreOf(context);
  core->ClearEventError();
  int doneLocal = done ? *done : 0;
  int resultLocal = result ? *result : 0;
  core->FireReadData(fileId, fileSize, position, flags, buffer, count, doneLocal, fileContext,
                     resultLocal);
  if (result) *result = resultLocal;
  int code = core->HandleEventResult();
  if (code == 0 && done) *done = doneLocal;
  return code;
}

int CacheComponentCore::WriteDataHook(void* context, const char* fileId, void* fileContext,
                                      int64_t fileSize, int64_t position, void* buffer, int count,
                                      int* done, int flags, int* result) {
  CacheComponentCore* core = CoreOf(context);
  core->ClearEventError();
  int doneLocal = done ? *done : 0;
  int resultLocal = result ? *result : 0;
  core->FireWriteData(fileId, fileSize, position, flags, buffer, count, doneLocal, fileContext,
                      resultLocal);
  if (result) *result = resultLocal;
  int code = core->HandleEventResult();
  if (code == 0 && done) *done = doneLocal;
  return code;
}

int CacheComponentCore::StartCleanupHook(void* context) {
  CacheComponentCore* core = CoreOf(context);
  core->ClearEventError();
  core->FireStartCleanup();
  return core->HandleEventResult();
}

int CacheComponentCore::EndCleanupHook(void* context) {
  CacheComponentCore* core = CoreOf(context);
  core->ClearEventError();
  core->FireEndCleanup();
  return core->HandleEventResult();
}

int CacheComponentCore::BeforeFlushHook(void* context, const char* fileId, void* fileContext,
                                        int64_t time, int* result) {
  CacheComponentCore* core = CoreOf(context);
  core->ClearEventError();
  int answer = result ? *result : 0;
  core->FireBeforeFlush(fileId, fileContext, time, answer);
  if (result) *result = answer;
  return core->HandleEventResult();
}

int CacheComponentCore::BeforePurgeHook(void* context, const char* fileId, void* fileContext,
                                        int64_t time, int* result) {
  CacheComponentCore* core = CoreOf(context);
  core->ClearEventError();
  int answer = result ? *result : 0;
  core->FireBeforePurge(fileId, fileContext, time, answer);
  if (result) *result = answer;
  return core->HandleEventResult();
}

int CacheComponentCore::ProgressHook(int64_t done, int64_t total, void* context, int& cancel) {
  CacheComponentCore* core = CoreOf(context);
  core->ClearEventError();
  core->FireProgress(kProgressOfClear, done, total, cancel);
  return core->HandleEventResult();
}

// ---- Event raisers ----

CacheEventSink* CacheComponentCore::Sink() {
  return static_cast<CacheEventSink*>(GetEventSink());
}

int CacheComponentCore::FireEvent(const EventSchema& event, EventParams params) {
  CacheEventSink* sink = Sink();
  if (!sink) return 0;
  ThreadFrame frame(this, kEventFrame);
  sink->SetEventCodePage(GetCodePage());
  return sink->FireEvent(event, params);
}

int CacheComponentCore::FireBeforeFlush(const char* fileId, void* fileContext, int64_t time,
                                        int& result) {
  char* id = SlotText(fileId);
  Fire<CORVENNA_BRENNIC_EVENT_BEFORE_FLUSH>(id, fileContext, time, result);
  return 0;
}

int CacheComponentCore::FireBeforePurge(const char* fileId, void* fileContext, int64_t time,
                                        int& result) {
  char* id = SlotText(fileId);
  Fire<CORVENNA_BRENNIC_EVENT_BEFORE_PURGE>(id, fileContext, time, result);
  return 0;
}

int CacheComponentCore::FireEndCleanup() {
  Fire<CORVENNA_BRENNIC_EVENT_END_CLEANUP>();
  return 0;
}

int CacheComponentCore::FireError(int code, const char* text) {
  char* description = SlotText(text);
  Fire<CORVENNA_BRENNIC_EVENT_ERROR>(code, description);
  return 0;
}

int CacheComponentCore::FireLog(int level, const char* text) {
  char* message = SlotText(text);
  Fire<CORVENNA_BRENNIC_EVENT_LOG>(level, message);
  return 0;
}

int CacheComponentCore::FireProgress(int operation, int64_t current, int64_t total, int& cancel) {
  Fire<CORVENNA_BRENNIC_EVENT_PROGRESS>(operation, current, total, cancel);
  return 0;
}

int CacheComponentCore::FireReadData(const char* fileId, int64_t size, int64_t position, int flags,
                                     void* buffer, int count, int& done, void* fileContext,
                                     int& result) {
  char* id = SlotText(fileId);
  Fire<CORVENNA_BRENNIC_EVENT_READ_DATA>(id, size, position, flags, buffer, count, done,
                                         fileContext, result);
  return 0;
}

int CacheComponentCore::FireStartCleanup() {
  Fire<CORVENNA_BRENNIC_EVENT_START_CLEANUP>();
  return 0;
}

int CacheComponentCore::FireStatus(int64_t storageSize, int64_t presentDataSize,
                                   int64_t changedDataSize, int changedFileCount, int errorCode,
                                   const char* errorText) {
  char* text = SlotText(errorText);
  Fire<CORVENNA_BRENNIC_EVENT_STATUS>(storageSize, presentDataSize, changedDataSize,
                                      changedFileCount, errorCode, text);
  return 0;
}

int CacheComponentCore::FireWriteData(const char* fileId, int64_t size, int64_t position, int flags,
                                      void* buffer, int count, int& done, void* fileContext,
                                      int& result) {
  char* id = SlotText(fileId);
  Fire<CORVENNA_BRENNIC_EVENT_WRITE_DATA>(id, size, position, flags, buffer, count, done,
                                          fileContext, result);
  return 0;
}

int CacheComponentCore::FirePlatformRequest(int code, int count, void** items, int* sizes) {
  CacheEventSink* sink = Sink();
  if (!sink) return 0;
  ThreadFrame frame(this, kEventFrame);
  sink->SetEventCodePage(GetCodePage());
  return sink->FirePlatformRequest(code, count, items, sizes);
}

int CacheComponentCore::FireRequest2000(int64_t& value) {
  CacheEventSink* sink = Sink();
  return sink ? sink->FireRequest2000(value) : 0;
}

int CacheComponentCore::FireRequest2001(int64_t first, int64_t second, void*& pointer) {
  CacheEventSink* sink = Sink();
  return sink ? sink->FireRequest2001(first, second, pointer) : 0;
}

int CacheComponentCore::FireRequest2002(void* pointer) {
  CacheEventSink* sink = Sink();
  return sink ? sink->FireRequest2002(pointer) : 0;
}

}  // namespace corvenna
