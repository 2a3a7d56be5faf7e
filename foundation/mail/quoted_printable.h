// Quoted-printable escapes of the Q encoding of encoded words: "=" and two
// hexadecimal digits stand for that byte.
#ifndef CORVENNA_FOUNDATION_MAIL_QUOTED_PRINTABLE_H_
#define CORVENNA_FOUNDATION_MAIL_QUOTED_PRINTABLE_H_

#include "foundation/text/inline_buffer.h"

namespace corvenna {

// Decodes the escapes of the buffer's content in place. "=" before anything
// other than two hexadecimal digits stays, with the byte after it; a "=" at
// the very end is dropped. 0, or the code of the buffer's resize.
int DecodeQuoted(TextBuffer& buffer);

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_MAIL_QUOTED_PRINTABLE_H_
