#include "vault/storage/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/base/owned_memory.h"
#include "vault/storage/plat_threads.h"
#include "vault/storage/ustring.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// glibc's "ucs-2" refuses characters beyond U+FFFF and its "ucs-4" is
// big-endian; engine text is UTF-16 in host order.
constexpr char kUtf16[] = "UTF-16LE";
constexpr char kUcs4[] = "UCS-4LE";
constexpr size_t kZeroTail = 4;  // every converted buffer ends in four zero bytes

// A closed converter is null, not iconv's (iconv_t)-1: these globals must be
// constant-initialised, because the library's load hook opens them before the
// dynamic initialisers of this file would run and overwrite them.
constexpr iconv_t kClosed = nullptr;

struct Converters {
  iconv_t locale_to_utf16 = kClosed;
  iconv_t utf16_to_locale = kClosed;
  iconv_t ucs4_to_utf16 = kClosed;
  iconv_t utf16_to_ucs4 = kClosed;
};

constinit std::mutex g_setup_lock;  // orders set-up against shutdown
constinit std::atomic<bool> g_ready{false};
constinit PlatMutex g_convert_lock{};
constinit Converters g_converters;

using Buffer = std::unique_ptr<char, FreeDeleter>;

// The part of a locale name after '.', up to '@'.
std::string CodeSetOfName(const char* name) {
  const char* dot = name ? strchr(name, '.') : nullptr;
  if (dot == nullptr) return "";
  std::string code_set(dot + 1);
  return code_set.substr(0, code_set.find('@'));
}

// The code set of the locale the environment names, else of the current
// locale, else of its name; "UTF-8" when all are empty.
std::string LocaleCodeSet() {
  std::string code_set;
  if (locale_t named = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    code_set = nl_langinfo_l(CODESET, named);
    freelocale(named);
  }
  if (code_set.empty()) code_set = nl_langinfo(CODESET);
  if (code_set.empty()) code_set = CodeSetOfName(setlocale(LC_CTYPE, nullptr));
  return code_set.empty() ? "UTF-8" : code_set;
}

iconv_t Open(const char* to, const char* from) {
  iconv_t converter = iconv_open(to, from);
  return converter == reinterpret_cast<iconv_t>(-1) ? kClosed : converter;
}

void OpenConverters(const char* code_set) {
  g_converters.locale_to_utf16 = Open(kUtf16, code_set);
  g_converters.utf16_to_locale = Open(code_set, kUtf16);
  g_converters.ucs4_to_utf16 = Open(kUtf16, kUcs4);
  g_converters.utf16_to_ucs4 = Open(kUcs4, kUtf16);
}

void Close(iconv_t& converter) {
  if (converter != kClosed) iconv_close(converter);
  converter = kClosed;
}

void CloseConverters() {
  Close(g_converters.locale_to_utf16);
  Close(g_converters.utf16_to_locale);
  Close(g_converters.ucs4_to_utf16);
  Close(g_converters.utf16_to_ucs4);
}

// Grows the buffer by `step` bytes, keeping the output position; false when
// memory runs out (the buffer is then unchanged).
bool Grow(Buffer& buffer, size_t& capacity, char*& position, size_t& left, size_t step) {
  const size_t used = capacity - kZeroTail - left;
  if (capacity > SIZE_MAX - step) return false;
  char* grown = static_cast<char*>(realloc(buffer.get(), capacity + step));
  if (grown == nullptr) return false;
  (void)buffer.release();  // realloc took it over
  buffer.reset(grown);
  capacity += step;
  position = grown + used;
  left += step;
  return true;
}

// Converts source_bytes bytes into a new buffer that ends in kZeroTail zero
// bytes; *converted_bytes counts them. A null source flushes the converter's
// shift state only.
int Convert(iconv_t converter, const void* source, size_t source_bytes, size_t factor, Buffer& out,
            size_t* converted_bytes) {
  if (converter == kClosed) return kVaultExternalLibrary;
  if (source_bytes > (SIZE_MAX - 2 * kZeroTail) / factor) return kVaultOutOfMemory;
  size_t capacity = source_bytes * factor + kZeroTail;
  Buffer buffer(static_cast<char*>(malloc(capacity)));
  if (!buffer) return kVaultOutOfMemory;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* in = static_cast<char*>(const_cast<void*>(source));
  size_t in_left = source_bytes;
  char* position = buffer.get();
  size_t left = capacity - kZeroTail;
  const size_t step = source_bytes > 16 ? source_bytes : 16;
  // The input first, then the return to the initial shift state.
  for (bool flushing = false;;) {
    size_t done = flushing ? iconv(converter, nullptr, nullptr, &position, &left)
                           : iconv(converter, &in, &in_left, &position, &left);
    if (done != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (errno != E2BIG) return errno;
    if (!Grow(buffer, capacity, position, left, step)) return kVaultOutOfMemory;
  }
  memset(position, 0, kZeroTail);
  *converted_bytes = static_cast<size_t>(position - buffer.get()) + kZeroTail;
  out = std::move(buffer);
  return 0;
}

// Hands the converted text to the caller as the buffer contract says.
template <typename Unit>
int Deliver(Buffer converted, size_t converted_bytes, size_t terminator_bytes, Unit** out,
            size_t* bytes, bool allocate) {
  const size_t length = converted_bytes - kZeroTail + terminator_bytes;
  if (allocate) {
    *out = reinterpret_cast<Unit*>(converted.release());
  } else if (out != nullptr && *out != nullptr) {
    memcpy(*out, converted.get(), *bytes < length ? *bytes : length);
  }
  if (bytes) *bytes = length;
  return 0;
}

template <typename Unit>
int CheckArguments(const void* text, Unit** out, size_t* bytes, bool allocate) {
  if (text == nullptr) return kVaultInvalidParameter;
  if (allocate ? out == nullptr : bytes == nullptr) return kVaultInvalidParameter;
  if (!g_ready.load(std::memory_order_acquire)) return kVaultExternalLibrary;
  return 0;
}

// One conversion under the process-wide lock.
template <typename Unit>
int ConvertText(iconv_t Converters::*converter, const void* text, size_t text_bytes, size_t factor,
                size_t terminator_bytes, Unit** out, size_t* bytes, bool allocate) {
  int result = CheckArguments(text, out, bytes, allocate);
  if (result != 0) return result;
  Buffer converted;
  size_t converted_bytes = 0;
  {
    PlatMutexGuard guard(&g_convert_lock);
    result =
        Convert(g_converters.*converter, text, text_bytes, factor, converted, &converted_bytes);
  }
  if (result != 0) return result;
  return Deliver(std::move(converted), converted_bytes, terminator_bytes, out, bytes, allocate);
}

size_t Ucs4Length(const char32_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

}  // namespace

void CharsetInit() {
  std::lock_guard<std::mutex> guard(g_setup_lock);
  if (g_ready.load(std::memory_order_relaxed)) return;
  if (PlatMutexInit(&g_convert_lock) != 0) return;
  OpenConverters(LocaleCodeSet().c_str());
  g_ready.store(true, std::memory_order_release);
}

void CharsetShutdown() {
  std::lock_guard<std::mutex> guard(g_setup_lock);
  if (!g_ready.load(std::memory_order_relaxed)) return;
  g_ready.store(false, std::memory_order_release);
  {
    PlatMutexGuard convert_guard(&g_convert_lock);  // lets a running conversion end
    CloseConverters();
  }
  PlatMutexDestroy(&g_convert_lock);
}

int CharsetLocaleToUStr(const char* text, char16_t** out, size_t* bytes, bool allocate) {
  char16_t* previous = allocate && out ? *out : nullptr;
  const size_t text_bytes = text ? strlen(text) : 0;
  int result = ConvertText(&Converters::locale_to_utf16, text, text_bytes, 2, sizeof(char16_t), out,
                           bytes, allocate);
  if (result == 0 && previous != nullptr) free(previous);
  return result;
}

int CharsetUStrToLocale(const char16_t* text, char** out, size_t* bytes, bool allocate) {
  return ConvertText(&Converters::utf16_to_locale, text, UStrLength(text) * sizeof(char16_t), 1, 1,
                     out, bytes, allocate);
}

int CharsetUcs4ToUStr(const char32_t* text, char16_t** out, size_t* bytes, bool allocate) {
  const size_t text_bytes = text ? Ucs4Length(text) * sizeof(char32_t) : 0;
  return ConvertText(&Converters::ucs4_to_utf16, text, text_bytes, 1, sizeof(char32_t), out, bytes,
                     allocate);
}

int CharsetUStrToUcs4(const char16_t* text, char32_t** out, size_t* bytes, bool allocate) {
  return ConvertText(&Converters::utf16_to_ucs4, text, UStrLength(text) * sizeof(char16_t), 2,
                     sizeof(char32_t), out, bytes, allocate);
}

}  // namespace corvenna
