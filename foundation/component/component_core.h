// ComponentCore: the common base of the component cores (FUSE, vault, cache).
//
// It keeps, separately for every calling thread, the last error code and
// text, the event error code and text and the answer to the thread's last
// configuration statement; the common settings with the configuration keys
// that read and write them; and the event sink, the front object that owns
// the core and raises its events.
//
// Ownership: the core owns its texts and per-thread values (a thread's texts
// are deleted when the thread ends or the core is destroyed); it does not own
// the sink. Thread-safety: every operation may be called from any number of
// threads at once. Texts returned by the per-thread operations belong to the
// calling thread and stay valid until that thread changes them.
#ifndef CORVENNA_FOUNDATION_COMPONENT_COMPONENT_CORE_H_
#define CORVENNA_FOUNDATION_COMPONENT_COMPONENT_CORE_H_

#include <atomic>
#include <cstdint>

#include "foundation/base/mutex.h"
#include "foundation/base/thread_annotations.h"
#include "foundation/component/config_statement.h"
#include "foundation/containers/thread_local.h"
#include "foundation/text/inline_buffer.h"

namespace corvenna {

// The base of the fronts' event interfaces. A derived core casts the stored
// sink back to its own front's interface.
class EventSink {
 public:
  virtual ~EventSink() = default;
};

class ComponentCore {
 public:
  ComponentCore();
  ComponentCore(const ComponentCore&) = delete;
  ComponentCore& operator=(const ComponentCore&) = delete;
  virtual ~ComponentCore();

  // Clears the calling thread's last error and sets CharsetMode to 0;
  // returns 1. Other settings and other threads' errors stay.
  int Reset();

  // Overridable operations.
  virtual void ReservedHook() {}
  virtual int GetCodePage() { return code_page_.load(std::memory_order_relaxed); }
  virtual int ReservedCall(int, uint64_t, int64_t) { return 0; }
  // Answers the common keys; derived cores handle their own keys first and
  // pass every other statement here. `result` receives a query's answer.
  virtual int ApplyConfig(ConfigStatement* statement, const char*& result);
  virtual int ReservedRequest(int64_t) { return 0; }
  virtual int GetAllInMainThread() { return 0; }
  virtual int SetAllInMainThread(int) { return 0; }

  // The calling thread's last error. A thread that never set one reads ""
  // and 0. Setting the text leaves the code alone and the other way round.
  const char* GetLastError();
  int GetLastErrorCode();
  int SetLastError(const char* text);  // 0, or 200 when it cannot be kept
  int SetLastErrorCode(int code);      // returns `code`
  void ClearLastError();
  int IsLastErrorTextEmpty();
  // 200 gets the text "Out of memory."; every code is returned unchanged.
  int SetDefaultErrorText(int code);

  // The calling thread's event error, as an event handler reported it.
  const char* GetEventError();
  int GetEventErrorCode();
  // Stores the text (null as "") and the code; returns the code now stored.
  int SetEventErrorAndCode(int code, const char* text);
  void ClearEventError();
  int IsEventErrorTextEmpty();

  // Parses one statement and hands it to ApplyConfig; backslash escapes are
  // never decoded. `result` is "" unless a query answers; the answer belongs
  // to the calling thread until its next statement on this core. The code is
  // not stored as the last error: the caller does that.
  int Config(const char* statement, const char*& result);
  // Copy `text` or the number into the calling thread's answer and point
  // `result` at it; 200 (and "") when the answer cannot be kept.
  int SetConfigResult(const char*& result, const char* text);
  int SetConfigResult(const char*& result, int value);
  int SetConfigResult(const char*& result, unsigned value);
  int SetConfigResult(const char*& result, uint64_t value);

  // This component's own "LogLevel" setting (1 at first), kept and reported
  // only. The process-wide debug log level is DebugLog's: a core whose key
  // drives it answers "LogLevel" in its own ApplyConfig before passing other
  // statements here.
  int GetLogLevel() const { return log_level_.load(std::memory_order_relaxed); }
  void SetLogLevel(int level) { log_level_.store(level, std::memory_order_relaxed); }
  int GetCharsetMode() const { return charset_mode_.load(std::memory_order_relaxed); }
  uint32_t GetLogDebugOption() const { return log_debug_option_.load(std::memory_order_relaxed); }
  // Copies the LogDebugFile setting into `out`; 0 or 200.
  int GetLogDebugFile(TextBuffer& out) const;
  int SetLogDebugFile(const char* text);  // null as ""; 0 or 200
  int SetProductName(const char* text);   // 0 or 200

  // A null context leaves the stored one.
  void SetEventSink(EventSink* sink, void* context);
  // Null when none: the derived cores then raise no event.
  EventSink* GetEventSink() const { return sink_.load(std::memory_order_acquire); }
  int SetReservedFlag(int) { return 0; }

 private:
  // The calling thread's text, or null when it has none (and, with
  // `create`, none could be made).
  static TextBuffer* ThreadText(ThreadLocal<TextBuffer*>& slot, bool create);
  static const char* TextOrEmpty(ThreadLocal<TextBuffer*>& slot);
  static int SetThreadText(ThreadLocal<TextBuffer*>& slot, const char* text);
  static void EmptyThreadText(ThreadLocal<TextBuffer*>& slot);
  int SetConfigUnsigned(const char*& result, unsigned long long value);
  int QueryLogDebugFile(const char*& result);

  ThreadLocal<int> last_error_code_;
  ThreadLocal<TextBuffer*> last_error_text_;
  ThreadLocal<int> event_error_code_;
  ThreadLocal<TextBuffer*> event_error_text_;
  ThreadLocal<TextBuffer*> config_result_;

  // Settings are read by event raisers on any thread.
  std::atomic<int> code_page_{0};
  std::atomic<int> log_level_{1};
  std::atomic<int8_t> charset_mode_{0};
  std::atomic<uint32_t> log_debug_option_{0};
  mutable Mutex texts_mutex_;
  ShortText log_debug_file_ CORVENNA_GUARDED_BY(texts_mutex_);
  TextBuffer product_name_ CORVENNA_GUARDED_BY(texts_mutex_);
  std::atomic<EventSink*> sink_{nullptr};
  std::atomic<void*> sink_context_{nullptr};
};

// Library-wide hooks of the components' static start-up and shutdown.
void ComponentGlobalInit();
void ComponentGlobalDestroy();

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_COMPONENT_COMPONENT_CORE_H_
