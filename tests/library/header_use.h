/* Uses every inline accessor and passes const texts to every text input, so
 * that each language standard the header claims checks them. */
#include <stddef.h>

#include "corvenna.h"

/* Calls the public header's inline slot accessors and its text-taking functions with const
   arguments, so that a signature or cast that a language standard rejects breaks the build. It
   needs params to have at least four slots, which it overwrites. */
int corvenna_header_use(void** params, const char* text);

int corvenna_header_use(void** params, const char* text) {
  Corvenna_SlotSetInt(params, 0, -1);
  Corvenna_SlotSetText(params, 1, text);
  Corvenna_SlotSetPointer(params, 2, params);
  Corvenna_SlotSetInt64(params, 3, INT64_MIN);
  /* With correct accessors this gives -1 + 1 + 1 + 0 = 1, as INT64_MIN is even. */
  int sum = Corvenna_SlotInt(params, 0) + (Corvenna_SlotText(params, 1) == text) +
            (Corvenna_SlotPointer(params, 2) == params) + (int)(Corvenna_SlotInt64(params, 3) & 1);
  CorvennaEventString held = {0, 0, NULL};
  Corvenna_EvtStr(&held, CORVENNA_EVTSTR_SET_BORROWED, text, 0);
  void* fuse = Corvenna_FUSE_Create(NULL, NULL, text, 0);
  sum += Corvenna_FUSE_SetLastErrorAndCode(fuse, CORVENNA_ERR_OUT_OF_MEMORY, text);
  sum += Corvenna_FUSE_SetEventErrorAndCode(fuse, CORVENNA_ERR_NULL_HANDLE, text);
  void* cache = Corvenna_Brennic_Create(NULL, NULL, text, 0);
  sum += Corvenna_Brennic_SetLastErrorAndCode(cache, ZRD_CACHE_INTERNAL_CACHE_OPEN, text);
  sum += Corvenna_Brennic_SetEventErrorAndCode(cache, ZRD_CACHE_INTERNAL_VAULT_RECREATED, text);
  /* The value parameter is a plain void*, so the const text passes through uintptr_t. */
  sum +=
      Corvenna_Brennic_Set(cache, CORVENNA_BRENNIC_PROP_CACHE_NAME, 0, (void*)(uintptr_t)text, 0);
  return sum;
}
