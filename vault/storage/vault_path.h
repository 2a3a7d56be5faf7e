// Vault paths: UTF-16 texts whose components are separated by '\', '/' or
// the vault's configured separator, where ':' opens an alternate stream name.
// These routines scan, split, normalise and join such paths, and match names
// against patterns with '*' and '?'.
//
// Lengths and positions count UTF-16 units; a path need not be terminated
// within its length. A terminating 0 unit also counts as a separator. Buffers
// the routines allocate come from malloc; release them with free(). No
// routine writes outside its buffer: PathNormalize's caller sizes the buffer
// with PathNormalizedUnits, and PathCombine and PathAppend size their own for
// the worst case, a leading separator the normal form adds. Pure functions;
// thread-safe.
#ifndef CORVENNA_VAULT_STORAGE_VAULT_PATH_H_
#define CORVENNA_VAULT_STORAGE_VAULT_PATH_H_

#include <cstddef>

namespace corvenna {

bool PathIsSeparator(char16_t separator, char16_t unit);
// Compares the first n units without case; when they are equal that way and
// case_sensitive is set, compares them exactly. Negative, 0 or positive.
int PathCompareNames(const char16_t* a, const char16_t* b, size_t n, bool case_sensitive);

// Move *position forward over separators, or over one component (stopping at
// ':' too unless colon_in_name), never past length.
void PathSkipSeparators(char16_t separator, const char16_t* path, size_t length, size_t* position);
void PathSkipName(char16_t separator, const char16_t* path, size_t length, size_t* position,
                  bool colon_in_name);
// Move *length back over trailing separators, or over the last component.
void PathBackOverSeparators(char16_t separator, const char16_t* path, size_t* length);
void PathBackOverName(char16_t separator, const char16_t* path, size_t* length);

// *out = the path with every separator unit replaced by separator. A path
// without any separator unit is returned as itself (*out == path, nothing to
// free); otherwise *out is a new terminated copy. 0, kVaultInvalidParameter
// for a null path, or kVaultOutOfMemory.
int PathConvertSeparators(const char16_t* path, const char16_t** out, char16_t separator);

// Units PathNormalize needs in a buffer that holds length units before the
// path is appended: the path, a separator it may gain in front, the
// terminator.
constexpr size_t PathNormalizedUnits(size_t length, size_t path_length) {
  return length + path_length + 2;
}

// Appends the path in normal form to buffer[0, *length) and terminates it
// (also on failure); *length becomes the new length. In normal form every
// component follows one separator (a stream name follows ':'), "." components
// are dropped and ".." removes the component before it, which may be one of
// the buffer's. 0; kVaultInvalidFileName for a ':' after ':' or after
// separators; error_code for an empty stream name or a ".." with nothing
// before it.
int PathNormalize(char16_t separator, char16_t* buffer, size_t* length, const char16_t* path,
                  size_t path_length, int error_code);

// *out = a new normalised path: the directory (kVaultPathNotFound when it
// fails) unless the name begins with a separator, then the name (name_error),
// then, when stream_length is not 0, the stream introduced by ':' when
// stream_colon is set, else by the separator (kVaultPathNotFound). Null texts
// read as empty. 0 or the error, with *out null; kVaultOutOfMemory.
int PathCombine(char16_t separator, char16_t** out, size_t* out_length, const char16_t* directory,
                size_t directory_length, const char16_t* name, size_t name_length,
                const char16_t* stream, size_t stream_length, bool stream_colon, int name_error);

// Appends text to the growable buffer *buffer (of *buffer_bytes bytes, holding
// *length units; null with 0 bytes to start), normalised (failing with
// kVaultInvalidFileName where PathNormalize fails) or copied as it is, and
// terminates it. The buffer grows when needed; kVaultOutOfMemory leaves it as
// it was.
int PathAppend(char16_t separator, char16_t** buffer, size_t* buffer_bytes, size_t* length,
               const char16_t* text, size_t text_length, bool normalise);

// Steps over one ':' (which opens a stream name) or over separators, then over
// one component, stopping at ':'. Reports where the component starts, its
// length, and whether *position reached length.
void PathNextName(char16_t separator, const char16_t* path, size_t length, size_t* position,
                  size_t* start, size_t* name_length, bool* at_end);

// True with *index at the first '?' or '*'; else false with *index at the
// terminator.
bool PathHasWildcards(const char16_t* text, size_t* index);

// '*' matches any run of units, '?' any one unit. Once the name is used up,
// what is left of the pattern may be '*'s, a '.' followed by '*'s, or, for a
// name without '.', a final '.': readme matches readme.* and "readme.".
bool PathMatchWildcard(const char16_t* name, const char16_t* pattern, bool case_sensitive);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_VAULT_PATH_H_
