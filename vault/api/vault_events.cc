#include "vault/api/vault_events.h"

#include "vault/api/vault_object.h"

namespace corvenna {

VaultEventSink* VaultObject::SinkForEvent() {
  VaultEventSink* sink = Sink();
  if (sink) sink->SetEventCodePage(GetCodePage());
  return sink;
}

int VaultObject::FirePlatformRequest(int code, int count, void** items, int* sizes) {
  VaultEventSink* sink = SinkForEvent();
  if (sink) sink->FirePlatformRequest(code, count, items, sizes);
  return 0;
}

int VaultObject::FireRequest2000(int64_t& value) {
  VaultEventSink* sink = SinkForEvent();
  if (sink) sink->FireRequest2000(value);
  return 0;
}

int VaultObject::FireRequest2001(int64_t first, int64_t second, void*& pointer) {
  VaultEventSink* sink = SinkForEvent();
  if (sink) sink->FireRequest2001(first, second, pointer);
  return 0;
}

int VaultObject::FireRequest2002(void* pointer) {
  VaultEventSink* sink = SinkForEvent();
  if (sink) sink->FireRequest2002(pointer);
  return 0;
}

int VaultObject::ForwardRequest2001(int64_t first, int64_t second, void*& pointer) {
  return FireRequest2001(first, second, pointer);
}

int VaultObject::FireCompressData(void* input, int inputLength, void* output, int& outputLength,
                                  int level, int& result) {
  return Raise<kVaultEventCompressData>(input, inputLength, output, outputLength, level, result);
}

int VaultObject::FireDecompressData(void* input, int inputLength, void* output, int& outputLength,
                                    int& result) {
  return Raise<kVaultEventDecompressData>(input, inputLength, output, outputLength, result);
}

int VaultObject::FireDecryptData(void* key, int keyLength, void* unit, int unitLength,
                                 void* vaultId, int vaultIdLength, void* data, int length,
                                 int& result) {
  return Raise<kVaultEventDecryptData>(key, keyLength, unit, unitLength, vaultId, vaultIdLength,
                                       data, length, result);
}

int VaultObject::FireEncryptData(void* key, int keyLength, void* unit, int unitLength,
                                 void* vaultId, int vaultIdLength, void* data, int length,
                                 int& result) {
  return Raise<kVaultEventEncryptData>(key, keyLength, unit, unitLength, vaultId, vaultIdLength,
                                       data, length, result);
}

int VaultObject::FireError(int code, const char* text) {
  char empty[1] = "";
  char* sent = text ? const_cast<char*>(text) : empty;
  return Raise<kVaultEventError>(code, sent);
}

int VaultObject::FireAfterCopyItem(char* source, char* target, int value, int& result) {
  return Raise<kVaultEventAfterCopyItem>(source, target, value, result);
}

int VaultObject::FireBeforeCopyItem(char* source, char* target, int& attributes, int flag,
                                    int& skip, int& result) {
  return Raise<kVaultEventBeforeCopyItem>(source, target, attributes, flag, skip, result);
}

int VaultObject::FireFilePasswordNeeded(char* fileName, char* password, int& bufferLength,
                                        int& rememberSeconds, int& result) {
  return Raise<kVaultEventFilePasswordNeeded>(fileName, password, bufferLength, rememberSeconds,
                                              result);
}

int VaultObject::FireHashPassword(void* password, int passwordLength, void* salt, int saltLength,
                                  void* out, int outLength, int& result) {
  return Raise<kVaultEventHashPassword>(password, passwordLength, salt, saltLength, out, outLength,
                                        result);
}

int VaultObject::FireDeriveKey(void* password, int passwordLength, void* salt, int saltLength,
                               void* key, int keyLength, int& result) {
  return Raise<kVaultEventDeriveKey>(password, passwordLength, salt, saltLength, key, keyLength,
                                     result);
}

int VaultObject::FireProgress(int operation, char* fileName, int done, int total, int canStop,
                              int& stop) {
  return Raise<kVaultEventProgress>(operation, fileName, done, total, canStop, stop);
}

int VaultObject::FireStorageClose(int64_t handle, int& result) {
  return Raise<kVaultEventStorageClose>(handle, result);
}

int VaultObject::FireStorageDelete(char* name, int& result) {
  return Raise<kVaultEventStorageDelete>(name, result);
}

int VaultObject::FireStorageFlush(int64_t handle, int& result) {
  return Raise<kVaultEventStorageFlush>(handle, result);
}

int VaultObject::FireStorageGetFreeSpace(char* name, int64_t handle, int64_t& bytes, int& result) {
  return Raise<kVaultEventStorageGetFreeSpace>(name, handle, bytes, result);
}

int VaultObject::FireStorageGetSize(int64_t handle, int64_t& size, int& result) {
  return Raise<kVaultEventStorageGetSize>(handle, size, result);
}

int VaultObject::FireStorageOpen(char* name, int64_t& handle, int mode, int& readOnly,
                                 int& result) {
  return Raise<kVaultEventStorageOpen>(name, handle, mode, readOnly, result);
}

int VaultObject::FireStorageRead(int64_t handle, int64_t offset, void* buffer, int count,
                                 int& result) {
  return Raise<kVaultEventStorageRead>(handle, offset, buffer, count, result);
}

int VaultObject::FireStorageSetSize(int64_t handle, int64_t size, int& result) {
  return Raise<kVaultEventStorageSetSize>(handle, size, result);
}

int VaultObject::FireStorageWrite(int64_t handle, int64_t offset, void* buffer, int count,
                                  int& result) {
  return Raise<kVaultEventStorageWrite>(handle, offset, buffer, count, result);
}

}  // namespace corvenna
