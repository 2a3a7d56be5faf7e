/* The C client's entry points, callable from C and C++. */
#ifndef CORVENNA_TESTS_VAULT_API_C_INTERFACE_C_CLIENT_H_
#define CORVENNA_TESTS_VAULT_API_C_INTERFACE_C_CLIENT_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* Offsets of seven FindData fields as C lays them out; returns its size. */
size_t CClientFindDataLayout(size_t* offsets);
/* Offsets of four TagInfo fields as C lays them out; returns its size. */
size_t CClientTagInfoLayout(size_t* offsets);
/* 0, or the number of the first step that failed. */
int CClientRoundTrip(const char16_t* path);
/* Tags of each kind, an enumeration, a link and a file setting through a
 * vault it creates; 0, or the number of the first step that failed. */
int CClientTagsAndLinks(const char16_t* path);

#ifdef __cplusplus
}
#endif

#endif /* CORVENNA_TESTS_VAULT_API_C_INTERFACE_C_CLIENT_H_ */
