// The exported Corvenna_FUSE_* functions: null-handle answers, then the front.
#include <new>

#include "corvenna.h"
#include "foundation/component/component_core.h"
#include "fuse/fuse_facade.h"

using corvenna::FuseFacade;

namespace {

FuseFacade* Front(void* handle) {
  return static_cast<FuseFacade*>(static_cast<corvenna::FuseEventSink*>(handle));
}

}  // namespace

extern "C" {

CORVENNA_API int Corvenna_FUSE_StaticInit(void*) {
  corvenna::ComponentGlobalInit();
  return 0;
}

CORVENNA_API int Corvenna_FUSE_StaticDestroy() {
  corvenna::ComponentGlobalDestroy();
  return 0;
}

CORVENNA_API void* Corvenna_FUSE_Create(CorvennaEventFunction eventFunction, void* userData,
                                        const char* reserved, int flags) {
  FuseFacade* front = new (std::nothrow) FuseFacade(eventFunction, userData, reserved, flags);
  return static_cast<corvenna::FuseEventSink*>(front);
}

CORVENNA_API int Corvenna_FUSE_Destroy(void* handle) {
  if (handle) FuseFacade::Destroy(Front(handle));
  return 0;
}

CORVENNA_API int Corvenna_FUSE_CheckIndex(void* handle, int propertyIndex, int arrayIndex) {
  return handle ? Front(handle)->CheckIndex(propertyIndex, arrayIndex) : CORVENNA_ERR_NULL_HANDLE;
}

CORVENNA_API int64_t Corvenna_FUSE_Get(void* handle, int propertyIndex, int arrayIndex, int* length,
                                       int64_t* value) {
  return handle ? Front(handle)->GetProperty(propertyIndex, arrayIndex, length, value) : 0;
}

CORVENNA_API int Corvenna_FUSE_Set(void* handle, int propertyIndex, int arrayIndex, void* value,
                                   int length) {
  return handle ? Front(handle)->SetProperty(propertyIndex, arrayIndex, value, length)
                : CORVENNA_ERR_NULL_HANDLE;
}

CORVENNA_API char* Corvenna_FUSE_GetLastError(void* handle) {
  return handle ? const_cast<char*>(Front(handle)->GetLastError()) : nullptr;
}

CORVENNA_API int Corvenna_FUSE_GetLastErrorCode(void* handle) {
  return handle ? Front(handle)->GetLastErrorCode() : CORVENNA_ERR_NULL_HANDLE;
}

CORVENNA_API int Corvenna_FUSE_SetLastErrorAndCode(void* handle, int code, const char* text) {
  return handle ? Front(handle)->SetLastErrorAndCode(code, text) : CORVENNA_ERR_NULL_HANDLE;
}

CORVENNA_API char* Corvenna_FUSE_GetEventError(void* handle) {
  return handle ? const_cast<char*>(Front(handle)->GetEventError()) : nullptr;
}

CORVENNA_API int Corvenna_FUSE_GetEventErrorCode(void* handle) {
  return handle ? Front(handle)->GetEventErrorCode() : CORVENNA_ERR_NULL_HANDLE;
}

CORVENNA_API int Corvenna_FUSE_SetEventErrorAndCode(void* handle, int code, const char* text) {
  return handle ? Front(handle)->SetEventErrorAndCode(code, text) : CORVENNA_ERR_NULL_HANDLE;
}

CORVENNA_API int Corvenna_FUSE_Do(void* handle, int methodIndex, int paramCount, void** params,
                                  int* byteCounts, int64_t* result) {
  return handle ? Front(handle)->DoMethod(methodIndex, paramCount, params, byteCounts, result)
                : CORVENNA_ERR_NULL_HANDLE;
}

}  // extern "C"
