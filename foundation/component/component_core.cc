#include "foundation/component/component_core.h"

#include <cstdio>
#include <new>

#include "foundation/base/result_codes.h"
#include "foundation/base/zero_memory.h"

namespace corvenna {
namespace {

const char kEmpty[] = "";

}  // namespace

ComponentCore::ComponentCore() {
  SetLastErrorCode(0);
  ClearEventError();
}

ComponentCore::~ComponentCore() = default;

int ComponentCore::Reset() {
  ClearLastError();
  charset_mode_.store(0, std::memory_order_relaxed);
  return 1;
}

TextBuffer* ComponentCore::ThreadText(ThreadLocal<TextBuffer*>& slot, bool create) {
  if (!slot.IsInitialized()) return nullptr;
  TextBuffer* text = slot.Get();
  if (text != nullptr || !create) return text;
  text = new (std::nothrow) TextBuffer();
  if (text == nullptr) return nullptr;
  if (slot.Set(text) != 0) {
    delete text;
    return nullptr;
  }
  return text;
}

const char* ComponentCore::TextOrEmpty(ThreadLocal<TextBuffer*>& slot) {
  TextBuffer* text = ThreadText(slot, false);
  return text != nullptr ? text->Data() : kEmpty;
}

int ComponentCore::SetThreadText(ThreadLocal<TextBuffer*>& slot, const char* text) {
  TextBuffer* buffer = ThreadText(slot, true);
  return buffer != nullptr ? buffer->Set(text) : kOutOfMemory;
}

void ComponentCore::EmptyThreadText(ThreadLocal<TextBuffer*>& slot) {
  if (TextBuffer* text = ThreadText(slot, false)) text->Reset();
}

const char* ComponentCore::GetLastError() {
  return TextOrEmpty(last_error_text_);
}

int ComponentCore::GetLastErrorCode() {
  return last_error_code_.Get();
}

int ComponentCore::SetLastError(const char* text) {
  return SetThreadText(last_error_text_, text);
}

int ComponentCore::SetLastErrorCode(int code) {
  last_error_code_.Set(code);
  return code;
}

void ComponentCore::ClearLastError() {
  EmptyThreadText(last_error_text_);
  last_error_code_.Set(0);
}

int ComponentCore::IsLastErrorTextEmpty() {
  return GetLastError()[0] == '\0' ? 1 : 0;
}

int ComponentCore::SetDefaultErrorText(int code) {
  if (code == kOutOfMemory) SetLastError("Out of memory.");
  return code;
}

const char* ComponentCore::GetEventError() {
  return TextOrEmpty(event_error_text_);
}

int ComponentCore::GetEventErrorCode() {
  return event_error_code_.Get();
}

int ComponentCore::SetEventErrorAndCode(int code, const char* text) {
  SetThreadText(event_error_text_, text);
  event_error_code_.Set(code);
  // The code itself, not the one read back: when the per-thread store fails,
  // a handler's failure must still not read as success.
  return code;
}

void ComponentCore::ClearEventError() {
  EmptyThreadText(event_error_text_);
  event_error_code_.Set(0);
}

int ComponentCore::IsEventErrorTextEmpty() {
  return GetEventError()[0] == '\0' ? 1 : 0;
}

int ComponentCore::Config(const char* text, const char*& result) {
  result = kEmpty;
  ConfigStatement statement;
  if (int code = statement.Parse(text, 0)) return code;
  return ApplyConfig(&statement, result);
}

int ComponentCore::SetConfigResult(const char*& result, const char* text) {
  TextBuffer* answer = ThreadText(config_result_, true);
  int code = answer != nullptr ? answer->Set(text) : kOutOfMemory;
  result = code == 0 ? answer->Data() : kEmpty;
  return code;
}

int ComponentCore::SetConfigUnsigned(const char*& result, unsigned long long value) {
  char digits[24];
  std::snprintf(digits, sizeof(digits), "%llu", value);
  return SetConfigResult(result, digits);
}

int ComponentCore::SetConfigResult(const char*& result, int value) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%d", value);
  return SetConfigResult(result, digits);
}

int ComponentCore::SetConfigResult(const char*& result, unsigned value) {
  return SetConfigUnsigned(result, value);
}

int ComponentCore::SetConfigResult(const char*& result, uint64_t value) {
  return SetConfigUnsigned(result, value);
}

int ComponentCore::GetLogDebugFile(TextBuffer& out) const {
  MutexLock lock(texts_mutex_);
  return out.Set(log_debug_file_.Data(), log_debug_file_.Length());
}

int ComponentCore::SetLogDebugFile(const char* text) {
  MutexLock lock(texts_mutex_);
  return log_debug_file_.Set(text);
}

int ComponentCore::SetProductName(const char* text) {
  MutexLock lock(texts_mutex_);
  return product_name_.Set(text);
}

int ComponentCore::QueryLogDebugFile(const char*& result) {
  TextBuffer* answer = ThreadText(config_result_, true);
  int code = answer != nullptr ? GetLogDebugFile(*answer) : kOutOfMemory;
  result = code == 0 ? answer->Data() : kEmpty;
  return code;
}

void ComponentCore::SetEventSink(EventSink* sink, void* context) {
  sink_.store(sink, std::memory_order_release);
  if (context != nullptr) sink_context_.store(context, std::memory_order_relaxed);
}

int ComponentCore::ApplyConfig(ConfigStatement* statement, const char*& result) {
  const bool query = statement->IsQuery() != 0;
  if (statement->NameIs("AllInMainThread")) {
    if (!query) return SetAllInMainThread(statement->ValueAsBool());
    SetConfigResult(result, GetAllInMainThread());
    return 0;
  }
  if (statement->NameIs("CodePage")) {
    if (query) return SetConfigResult(result, GetCodePage());
    code_page_.store(statement->ValueAsInt(), std::memory_order_relaxed);
    return 0;
  }
  if (statement->NameIs("LogLevel")) {
    if (query) return SetConfigResult(result, GetLogLevel());
    SetLogLevel(statement->ValueAsInt());
    return 0;
  }
  if (statement->NameIs("CharsetMode")) {
    if (query) return SetConfigResult(result, GetCharsetMode());
    // Kept as a signed byte: 300 reads back as 44, 200 as -56.
    charset_mode_.store(static_cast<int8_t>(statement->ValueAsInt() & 0xFF),
                        std::memory_order_relaxed);
    return 0;
  }
  if (statement->NameIs("LogDebugFile")) {
    return query ? QueryLogDebugFile(result) : SetLogDebugFile(statement->GetValue());
  }
  if (statement->NameIs("LogDebugOption")) {
    if (query) return SetConfigResult(result, GetLogDebugOption());
    log_debug_option_.store(static_cast<uint32_t>(statement->ValueAsInt64()),
                            std::memory_order_relaxed);
    return 0;
  }
  if (statement->NameIs("LastError")) {  // read only: assignments are ignored
    return query ? SetConfigResult(result, GetLastError()) : 0;
  }
  if (statement->NameIs("ZeroMemory")) {
    if (query) return SetConfigResult(result, IsZeroMemoryEnabled() ? "True" : "False");
    SetZeroMemoryEnabled(statement->ValueAsBool() != 0);
    return 0;
  }
  SetLastError("Unknown config setting.");
  return kUnknownSetting;
}

void ComponentGlobalInit() {}

void ComponentGlobalDestroy() {}

}  // namespace corvenna
