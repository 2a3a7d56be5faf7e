// The vault engine's character-set conversion: host names and application
// texts in the locale's multibyte code set, and 32-bit text, to and from the
// engine's UTF-16.
//
// CharsetInit opens four iconv converters once, at library load, for the
// code set of the locale the environment names (LC_ALL, LC_CTYPE, LANG); it
// reads that locale without installing it, so the application's own locale
// is left as it was. A repeat changes nothing. Until it has run, and after
// CharsetShutdown (at unload), every conversion gives kVaultExternalLibrary.
// The converters keep state, so conversions run one at a time under one
// process-wide lock; any thread may call them.
//
// Every conversion takes (text, out, bytes, allocate):
//  - allocate: *out receives a new buffer (release it with free()) holding the
//    converted text and its terminator, and *bytes (when bytes is not null)
//    its length in bytes, terminator included;
//  - not allocate: *bytes is the capacity of the caller's buffer *out; at most
//    that many bytes are copied into it, and *bytes receives the length the
//    whole text needs, terminator included. Compare it with the capacity: a
//    text that did not fit is cut, and then not terminated. With out or *out
//    null nothing is copied.
// Results: 0, kVaultInvalidParameter (null text; allocate with null out; not
// allocate with null bytes), kVaultOutOfMemory, kVaultExternalLibrary, or the
// errno of iconv (EILSEQ for a character the target cannot hold).
#ifndef CORVENNA_VAULT_STORAGE_CHARSET_H_
#define CORVENNA_VAULT_STORAGE_CHARSET_H_

#include <cstddef>

namespace corvenna {

void CharsetInit();
void CharsetShutdown();

// With allocate, a buffer *out already held is freed once the new one is made
// (so *out must be null or a buffer from malloc).
int CharsetLocaleToUStr(const char* text, char16_t** out, size_t* bytes, bool allocate);
// Used for every host path.
int CharsetUStrToLocale(const char16_t* text, char** out, size_t* bytes, bool allocate);
int CharsetUcs4ToUStr(const char32_t* text, char16_t** out, size_t* bytes, bool allocate);
int CharsetUStrToUcs4(const char16_t* text, char32_t** out, size_t* bytes, bool allocate);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_CHARSET_H_
