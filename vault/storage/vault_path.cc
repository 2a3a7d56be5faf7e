#include "vault/storage/vault_path.h"

#include <cstdlib>
#include <cstring>

#include "vault/storage/ustring.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr char16_t kStreamMark = u':';

bool IsComponentEnd(char16_t separator, char16_t unit) {
  return PathIsSeparator(separator, unit) || unit == kStreamMark;
}

bool IsDot(const char16_t* name, size_t length) {
  return length == 1 && name[0] == u'.';
}

bool IsDotDot(const char16_t* name, size_t length) {
  return length == 2 && name[0] == u'.' && name[1] == u'.';
}

// Cuts buffer[0, *length) back over its last component and the unit before
// it; false when there is no component to remove.
bool RemoveLastComponent(char16_t separator, const char16_t* buffer, size_t* length) {
  size_t start = *length;
  while (start > 0 && !IsComponentEnd(separator, buffer[start - 1])) --start;
  if (start == *length) return false;
  *length = start > 0 ? start - 1 : 0;
  return true;
}

// PathNormalize; stream_first reads the path as if a ':' preceded it.
int NormalizeInto(char16_t separator, char16_t* buffer, size_t* length, const char16_t* path,
                  size_t path_length, int error_code, bool stream_first) {
  size_t out = *length, position = 0;
  bool stream = stream_first;
  int result = 0;
  for (;;) {
    if (!stream && position < path_length && path[position] == kStreamMark) {
      stream = true;
      ++position;
    } else if (!stream) {
      PathSkipSeparators(separator, path, path_length, &position);
    }
    if (position >= path_length) break;
    if (path[position] == kStreamMark) {
      result = kVaultInvalidFileName;
      break;
    }
    const size_t mark = out;
    buffer[out++] = stream ? kStreamMark : separator;
    const size_t start = position;
    PathSkipName(separator, path, path_length, &position, false);
    const char16_t* name = path + start;
    const size_t name_length = position - start;
    if (name_length == 0) {
      result = error_code;
      break;
    }
    if (IsDot(name, name_length)) {
      out = mark;
    } else if (IsDotDot(name, name_length)) {
      out = mark;
      if (!RemoveLastComponent(separator, buffer, &out)) {
        result = error_code;
        break;
      }
    } else {
      memcpy(buffer + out, name, name_length * sizeof(char16_t));
      out += name_length;
    }
    stream = false;
  }
  buffer[out] = 0;
  *length = out;
  return result;
}

// a + b + c + extra, or false when that overflows the units a buffer can hold.
bool AddUnits(size_t a, size_t b, size_t c, size_t extra, size_t* units) {
  const size_t limit = SIZE_MAX / sizeof(char16_t);
  if (a > limit || b > limit - a || c > limit - a - b || extra > limit - a - b - c) return false;
  *units = a + b + c + extra;
  return true;
}

bool SameUnit(char16_t a, char16_t b, bool case_sensitive) {
  return a == b || (!case_sensitive && UStrFoldChar(a) == UStrFoldChar(b));
}

// Whether what is left of the pattern may stand for the end of the name.
bool MatchesNameEnd(const char16_t* pattern, bool name_has_dot) {
  while (*pattern == u'*') ++pattern;
  if (*pattern == 0) return true;
  if (*pattern != u'.') return false;
  ++pattern;
  if (*pattern == 0) return !name_has_dot;
  if (*pattern != u'*') return false;
  while (*pattern == u'*') ++pattern;
  return *pattern == 0;
}

}  // namespace

bool PathIsSeparator(char16_t separator, char16_t unit) {
  return unit == separator || unit == u'\\' || unit == u'/' || unit == 0;
}

int PathCompareNames(const char16_t* a, const char16_t* b, size_t n, bool case_sensitive) {
  int result = UStrCompareNoCaseN(a, b, n);
  if (result == 0 && case_sensitive) result = UStrCompareN(a, b, n);
  return result;
}

void PathSkipSeparators(char16_t separator, const char16_t* path, size_t length, size_t* position) {
  while (*position < length && PathIsSeparator(separator, path[*position])) ++*position;
}

void PathSkipName(char16_t separator, const char16_t* path, size_t length, size_t* position,
                  bool colon_in_name) {
  while (*position < length && !PathIsSeparator(separator, path[*position]) &&
         (colon_in_name || path[*position] != kStreamMark))
    ++*position;
}

void PathBackOverSeparators(char16_t separator, const char16_t* path, size_t* length) {
  while (*length > 0 && PathIsSeparator(separator, path[*length - 1])) --*length;
}

void PathBackOverName(char16_t separator, const char16_t* path, size_t* length) {
  while (*length > 0 && !PathIsSeparator(separator, path[*length - 1])) --*length;
}

int PathConvertSeparators(const char16_t* path, const char16_t** out, char16_t separator) {
  if (path == nullptr) return kVaultInvalidParameter;
  const size_t length = UStrLength(path);
  size_t first = 0;
  PathSkipName(separator, path, length, &first, true);
  if (first == length) {
    *out = path;
    return 0;
  }
  auto* copy = static_cast<char16_t*>(malloc((length + 1) * sizeof(char16_t)));
  if (copy == nullptr) return kVaultOutOfMemory;
  for (size_t i = 0; i <= length; ++i)
    copy[i] = i < length && PathIsSeparator(separator, path[i]) ? separator : path[i];
  *out = copy;
  return 0;
}

int PathNormalize(char16_t separator, char16_t* buffer, size_t* length, const char16_t* path,
                  size_t path_length, int error_code) {
  return NormalizeInto(separator, buffer, length, path, path_length, error_code, false);
}

int PathCombine(char16_t separator, char16_t** out, size_t* out_length, const char16_t* directory,
                size_t directory_length, const char16_t* name, size_t name_length,
                const char16_t* stream, size_t stream_length, bool stream_colon, int name_error) {
  *out = nullptr;
  if (directory == nullptr) directory_length = 0;
  if (name == nullptr) name_length = 0;
  if (stream == nullptr) stream_length = 0;
  // Each of the three parts may gain a leading unit; then the terminator.
  size_t units;
  if (!AddUnits(directory_length, name_length, stream_length, 4, &units)) return kVaultOutOfMemory;
  auto* buffer = static_cast<char16_t*>(malloc(units * sizeof(char16_t)));
  if (buffer == nullptr) return kVaultOutOfMemory;
  size_t length = 0;
  buffer[0] = 0;
  const bool absolute_name = name_length > 0 && PathIsSeparator(separator, name[0]);
  int result = 0;
  if (!absolute_name)
    result = NormalizeInto(separator, buffer, &length, directory, directory_length,
                           kVaultPathNotFound, false);
  if (result == 0)
    result = NormalizeInto(separator, buffer, &length, name, name_length, name_error, false);
  if (result == 0 && stream_length > 0)
    result = NormalizeInto(separator, buffer, &length, stream, stream_length, kVaultPathNotFound,
                           stream_colon);
  if (result != 0) {
    free(buffer);
    return result;
  }
  *out = buffer;
  *out_length = length;
  return 0;
}

int PathAppend(char16_t separator, char16_t** buffer, size_t* buffer_bytes, size_t* length,
               const char16_t* text, size_t text_length, bool normalise) {
  if (*buffer == nullptr) *buffer_bytes = 0;
  size_t units;
  if (!AddUnits(*length, text_length, 0, 2, &units)) return kVaultOutOfMemory;
  if (*buffer_bytes < units * sizeof(char16_t)) {
    auto* grown = static_cast<char16_t*>(realloc(*buffer, units * sizeof(char16_t)));
    if (grown == nullptr) return kVaultOutOfMemory;
    *buffer = grown;
    *buffer_bytes = units * sizeof(char16_t);
  }
  if (normalise)
    return NormalizeInto(separator, *buffer, length, text, text_length, kVaultInvalidFileName,
                         false);
  if (text_length > 0) memcpy(*buffer + *length, text, text_length * sizeof(char16_t));
  *length += text_length;
  (*buffer)[*length] = 0;
  return 0;
}

void PathNextName(char16_t separator, const char16_t* path, size_t length, size_t* position,
                  size_t* start, size_t* name_length, bool* at_end) {
  if (*position < length && path[*position] == kStreamMark) {
    ++*position;
  } else {
    PathSkipSeparators(separator, path, length, position);
  }
  *start = *position;
  PathSkipName(separator, path, length, position, false);
  *name_length = *position - *start;
  *at_end = *position >= length;
}

bool PathHasWildcards(const char16_t* text, size_t* index) {
  size_t i = 0;
  for (; text[i] != 0; ++i) {
    if (text[i] == u'*' || text[i] == u'?') {
      *index = i;
      return true;
    }
  }
  *index = i;
  return false;
}

bool PathMatchWildcard(const char16_t* name, const char16_t* pattern, bool case_sensitive) {
  if (name == nullptr || pattern == nullptr) return false;
  const char16_t* n = name;
  const char16_t* p = pattern;
  // The pattern after the last '*' met, and the name unit that '*' matched
  // up to: on a mismatch that '*' takes one unit more.
  const char16_t* after_star = nullptr;
  const char16_t* star_end = nullptr;
  while (*n != 0) {
    if (*p == u'*') {
      after_star = ++p;
      star_end = n;
    } else if (*p != 0 && (*p == u'?' || SameUnit(*p, *n, case_sensitive))) {
      ++p;
      ++n;
    } else if (after_star != nullptr) {
      p = after_star;
      n = ++star_end;
    } else {
      return false;
    }
  }
  return MatchesNameEnd(p, UStrFindChar(name, u'.') != nullptr);
}

}  // namespace corvenna
