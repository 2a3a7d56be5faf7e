/*
 * libcorvenna.so.22: the exported C interface.
 *
 * Every function here returns an int code (0 for success) or a value; none
 * throws. Functions taking a component handle return 200 for a null handle
 * where they return a code, and 0 or NULL where they return a value or text.
 *
 * Events reach the application through its CorvennaEventFunction:
 *   int fn(void* user, int eventId, int paramCount, void** params, int* byteCounts)
 * For an event with n parameters, params holds 2n + 1 zeroed 8-byte slots
 * (slots n to 2n stay 0) and byteCounts n + 1 ints, 0 except where a slot
 * carries an array. Ints arrive sign-extended in their slot; texts, handles
 * and buffers as their pointers; 64-bit integers as a pointer to the value.
 * Parameters passed by reference are copied back from their slots after the
 * function returns, whatever it returned. A non-zero return is the handler's
 * error code.
 *
 * This header compiles as C and as C++.
 */
#ifndef CORVENNA_H_
#define CORVENNA_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CORVENNA_API __attribute__((visibility("default")))

typedef int (*CorvennaEventFunction)(void* user, int eventId, int paramCount, void** params,
                                     int* byteCounts);

#ifdef __cplusplus
}
#endif

#endif /* CORVENNA_H_ */
