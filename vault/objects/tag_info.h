/* TagInfo: what one step of a tag enumeration reports. The one definition
 * serves the engine (C++) and its plain C interface (vault/api/
 * vault_c_api.h), so this header is C as well.
 *
 * Owned by the caller. The name and the text are malloc'd and terminated,
 * freed by the next step or the enumeration's close. The value lies in the
 * enumeration's own buffer, valid until the next step or the close. */
#ifndef CORVENNA_VAULT_OBJECTS_TAG_INFO_H_
#define CORVENNA_VAULT_OBJECTS_TAG_INFO_H_

#ifdef __cplusplus
#include <cstdint>
namespace corvenna {
#else
#include <stdint.h>
#include <uchar.h>
#endif

struct TagInfo {
  char16_t* name; /* terminated */
  char16_t* text; /* a second text for the caller's layer; freed with the name */
  uint32_t value_size;
  const uint8_t* value;    /* null unless values are fetched */
  const void* typed_value; /* the same bytes, read by their data type */
  uint8_t data_type;
};

#ifdef __cplusplus
}  // namespace corvenna
#endif

#endif /* CORVENNA_VAULT_OBJECTS_TAG_INFO_H_ */
