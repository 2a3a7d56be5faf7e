// The vault component's events and the sink that receives them.
//
// VaultObject raises an event for each request the engine makes of its
// owner through a hook: storage access when the vault lives in application
// storage, an application cipher or codec, password hashing and key
// derivation, a file's password, progress and the items of an import or
// export. kVaultEvents describes each event's parameters once, in slot
// order; the raisers, the sink and the tests all read that table.
//
// Nothing in the library installs a VaultEventSink: an application front
// would, and the tests do. Without one an event changes nothing, and the
// hooks answer as vault/api/vault_hooks.cc says.
//
// Thread safety: events are raised on whatever thread meets them (an
// application thread inside an engine call, or the vault's maintenance
// thread); a sink must accept concurrent calls.
#ifndef CORVENNA_VAULT_API_VAULT_EVENTS_H_
#define CORVENNA_VAULT_API_VAULT_EVENTS_H_

#include <cstdint>
#include <iterator>

#include "foundation/component/component_core.h"
#include "foundation/component/event_schema.h"

namespace corvenna {

enum VaultEventId : int {
  kVaultEventCompressData = 1,
  kVaultEventDecompressData,
  kVaultEventDecryptData,
  kVaultEventEncryptData,
  kVaultEventError,
  kVaultEventAfterCopyItem,
  kVaultEventBeforeCopyItem,
  kVaultEventFilePasswordNeeded,
  kVaultEventHashPassword,
  kVaultEventDeriveKey,
  kVaultEventProgress,
  kVaultEventStorageClose,
  kVaultEventStorageDelete,
  kVaultEventStorageFlush,
  kVaultEventStorageGetFreeSpace,
  kVaultEventStorageGetSize,
  kVaultEventStorageOpen,
  kVaultEventStorageRead,
  kVaultEventStorageSetSize,
  kVaultEventStorageWrite,
  kVaultEventCount = kVaultEventStorageWrite,
};

// The result answer of each event is its last slot. FilePasswordNeeded's
// second slot is a buffer of the third slot's bytes that the handler fills
// with a zero-terminated 8-bit password.
inline constexpr EventSchema kVaultEvents[] = {
    MakeEvent(
        kVaultEventCompressData, "CompressData",
        {slot::kPointer, slot::kInt, slot::kPointer, slot::kIntRef, slot::kInt, slot::kIntRef}),
    MakeEvent(kVaultEventDecompressData, "DecompressData",
              {slot::kPointer, slot::kInt, slot::kPointer, slot::kIntRef, slot::kIntRef}),
    MakeEvent(kVaultEventDecryptData, "DecryptData",
              {slot::kPointer, slot::kInt, slot::kPointer, slot::kInt, slot::kPointer, slot::kInt,
               slot::kPointer, slot::kInt, slot::kIntRef}),
    MakeEvent(kVaultEventEncryptData, "EncryptData",
              {slot::kPointer, slot::kInt, slot::kPointer, slot::kInt, slot::kPointer, slot::kInt,
               slot::kPointer, slot::kInt, slot::kIntRef}),
    MakeEvent(kVaultEventError, "Error", {slot::kInt, slot::kText}),
    MakeEvent(kVaultEventAfterCopyItem, "AfterCopyItem",
              {slot::kText, slot::kText, slot::kInt, slot::kIntRef}),
    MakeEvent(kVaultEventBeforeCopyItem, "BeforeCopyItem",
              {slot::kText, slot::kText, slot::kIntRef, slot::kInt, slot::kIntRef, slot::kIntRef}),
    MakeEvent(kVaultEventFilePasswordNeeded, "FilePasswordNeeded",
              {slot::kText, slot::kText, slot::kIntRef, slot::kIntRef, slot::kIntRef}),
    MakeEvent(kVaultEventHashPassword, "HashPassword",
              {slot::kPointer, slot::kInt, slot::kPointer, slot::kInt, slot::kPointer, slot::kInt,
               slot::kIntRef}),
    MakeEvent(kVaultEventDeriveKey, "DeriveKey",
              {slot::kPointer, slot::kInt, slot::kPointer, slot::kInt, slot::kPointer, slot::kInt,
               slot::kIntRef}),
    MakeEvent(kVaultEventProgress, "Progress",
              {slot::kInt, slot::kText, slot::kInt, slot::kInt, slot::kInt, slot::kIntRef}),
    MakeEvent(kVaultEventStorageClose, "StorageClose", {slot::kInt64, slot::kIntRef}),
    MakeEvent(kVaultEventStorageDelete, "StorageDelete", {slot::kText, slot::kIntRef}),
    MakeEvent(kVaultEventStorageFlush, "StorageFlush", {slot::kInt64, slot::kIntRef}),
    MakeEvent(kVaultEventStorageGetFreeSpace, "StorageGetFreeSpace",
              {slot::kText, slot::kInt64, slot::kInt64Ref, slot::kIntRef}),
    MakeEvent(kVaultEventStorageGetSize, "StorageGetSize",
              {slot::kInt64, slot::kInt64Ref, slot::kIntRef}),
    MakeEvent(kVaultEventStorageOpen, "StorageOpen",
              {slot::kText, slot::kInt64Ref, slot::kInt, slot::kIntRef, slot::kIntRef}),
    MakeEvent(kVaultEventStorageRead, "StorageRead",
              {slot::kInt64, slot::kInt64, slot::kPointer, slot::kInt, slot::kIntRef}),
    MakeEvent(kVaultEventStorageSetSize, "StorageSetSize",
              {slot::kInt64, slot::kInt64, slot::kIntRef}),
    MakeEvent(kVaultEventStorageWrite, "StorageWrite",
              {slot::kInt64, slot::kInt64, slot::kPointer, slot::kInt, slot::kIntRef}),
};

// The schema of event `id` (1 to kVaultEventCount).
constexpr const EventSchema& VaultEvent(int id) {
  return kVaultEvents[id - 1];
}

static_assert([] {
  for (int id = 1; id <= kVaultEventCount; ++id)
    if (VaultEvent(id).id != id) return false;
  return std::size(kVaultEvents) == kVaultEventCount;
}());

// What a vault's events reach. FireEvent gets the addresses of the raiser's
// variables in slot order (int*, int64_t*, char** or void**); an answer is
// written through them. A handler reports failure by setting the vault's
// event error (ComponentCore::SetEventErrorAndCode) on the raising thread.
class VaultEventSink : public EventSink {
 public:
  VaultEventSink() = default;
  VaultEventSink(const VaultEventSink&) = delete;
  VaultEventSink& operator=(const VaultEventSink&) = delete;
  ~VaultEventSink() override = default;

  // Called before every event with the component's code page.
  virtual void SetEventCodePage(int codePage) {}
  virtual int FireRequest2000(int64_t& value) { return 0; }
  virtual int FireRequest2001(int64_t& first, int64_t& second, void*& pointer) { return 0; }
  virtual int FireRequest2002(void*& pointer) { return 0; }
  virtual int FireEvent(const EventSchema& event, EventParams params) = 0;
  virtual int FirePlatformRequest(int& code, int& count, void** items, int* sizes) { return 0; }
};

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_EVENTS_H_
