// The exported Corvenna_Brennic_* functions: null-handle answers, then the
// front.
#include <new>

#include "cache/component/cache_facade.h"
#include "corvenna.h"
#include "vault/api/vault_object.h"

using corvenna::CacheFacade;

namespace {

CacheFacade* Front(void* handle) {
  return static_cast<CacheFacade*>(static_cast<corvenna::CacheEventSink*>(handle));
}

}  // namespace

extern "C" {

// The vault component's statics run the common hook themselves; the
// library's load has run them already, and they may run again.
CORVENNA_API int Corvenna_Brennic_StaticInit(void*) {
  corvenna::VaultComponentStaticInit();
  return 0;
}

CORVENNA_API int Corvenna_Brennic_StaticDestroy() {
  corvenna::VaultComponentStaticDestroy();
  return 0;
}

CORVENNA_API void* Corvenna_Brennic_Create(CorvennaEventFunction eventFunction, void* userData,
                                           const char* reserved, int flags) {
  CacheFacade* front = new (std::nothrow) CacheFacade(eventFunction, userData, reserved, flags);
  return static_cast<corvenna::CacheEventSink*>(front);
}

CORVENNA_API int Corvenna_Brennic_Destroy(void* handle) {
  delete Front(handle);
  return 0;
}

CORVENNA_API int Corvenna_Brennic_CheckIndex(void* handle, int propertyIndex, int arrayIndex) {
  return handle ? Front(handle)->CheckIndex(propertyIndex, arrayIndex) : CORVENNA_ERR_NULL_HANDLE;
}

CORVENNA_API int64_t Corvenna_Brennic_Get(void* handle, int propertyIndex, int arrayIndex,
                                          int* length, int64_t* value) {
  return handle ? Front(handle)->GetProperty(propertyIndex, arrayIndex, length, value) : 0;
}

CORVENNA_API int Corvenna_Brennic_Set(void* handle, int propertyIndex, int arrayIndex, void* value,
                                      int length) {
  return handle ? Front(handle)->SetProperty(propertyIndex, arrayIndex, value, length)
                : CORVENNA_ERR_NULL_HANDLE;
}

CORVENNA_API char* Corvenna_Brennic_GetLastError(void* handle) {
  return handle ? const_cast<char*>(Front(handle)->GetLastError()) : nullptr;
}

CORVENNA_API int Corvenna_Brennic_GetLastErrorCode(void* handle) {
  return handle ? Front(handle)->GetLastErrorCode() : CORVENNA_ERR_NULL_HANDLE;
}

CORVENNA_API int Corvenna_Brennic_SetLastErrorAndCode(void* handle, int code, const char* text) {
  return handle ? Front(handle)->SetLastErrorAndCode(code, text) : CORVENNA_ERR_NULL_HANDLE;
}

CORVENNA_API char* Corvenna_Brennic_GetEventError(void* handle) {
  return handle ? const_cast<char*>(Front(handle)->GetEventError()) : nullptr;
}

CORVENNA_API int Corvenna_Brennic_GetEventErrorCode(void* handle) {
  return handle ? Front(handle)->GetEventErrorCode() : CORVENNA_ERR_NULL_HANDLE;
}

CORVENNA_API int Corvenna_Brennic_SetEventErrorAndCode(void* handle, int code, const char* text) {
  return handle ? Front(handle)->SetEventErrorAndCode(code, text) : CORVENNA_ERR_NULL_HANDLE;
}

CORVENNA_API int Corvenna_Brennic_Do(void* handle, int methodIndex, int paramCount, void** params,
                                     int* byteCounts, int64_t* result) {
  return handle ? Front(handle)->DoMethod(methodIndex, paramCount, params, byteCounts, result)
                : CORVENNA_ERR_NULL_HANDLE;
}

}  // extern "C"
