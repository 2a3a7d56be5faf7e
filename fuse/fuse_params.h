// ForEachFuseArgument: the libfuse arguments a LinuxFUSEParams text stands for.
//
// Text before the first '-' is ignored. From there the text is split at every
// space that is followed by '-' (that space belongs to no token); pieces of
// fewer than 2 characters are dropped. A piece holding a space is an option
// with its value ("-o allow_other"): libfuse wants them as two arguments, so
// it is split at its first space and the value passed when not empty.
//
// Pure function of its input; add is called once per argument, in order.
#ifndef CORVENNA_FUSE_FUSE_PARAMS_H_
#define CORVENNA_FUSE_FUSE_PARAMS_H_

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvenna {

// add(const char* argument) returns 0 to go on; a non-zero result ends the
// scan and is returned (ENOMEM when a piece cannot be copied).
template <typename Add>
int ForEachFuseArgument(const char* text, Add add) {
  if (!text) return 0;
  const char* piece = strchr(text, '-');
  while (piece) {
    const char* end = piece;
    while (*end && !(end[0] == ' ' && end[1] == '-')) ++end;
    size_t length = end - piece;
    if (length >= 2) {
      char* option = strndup(piece, length);
      if (!option) return ENOMEM;
      char* value = strchr(option, ' ');
      if (value) *value++ = '\0';
      int rc = add(static_cast<const char*>(option));
      if (rc == 0 && value && *value) rc = add(static_cast<const char*>(value));
      free(option);
      if (rc) return rc;
    }
    piece = *end ? end + 1 : nullptr;
  }
  return 0;
}

}  // namespace corvenna

#endif  // CORVENNA_FUSE_FUSE_PARAMS_H_
