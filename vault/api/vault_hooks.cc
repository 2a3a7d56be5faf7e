/*
 * Turns the engine's C callbacks into events on the VaultObject passed as user data. A typical
 * hook builds a HookCall, converts UTF-16 names with LocaleName, raises the event with local int
 * variables as in-out answers, and lets HookCall::Finish pick the result. The event error on the
 * vault is the state they share: it has to be cleared before the event and read after it, so the
 * HookCall comes first. The crypto, codec and file-password hooks also ask for an event sink
 * first, because an unanswered event would leave their result at 0, which reads as success.
 */
#include "vault/api/vault_hooks.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/base/zero_memory.h"
#include "vault/api/vault_object.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr int kNoUserData = 14;  // EFAULT
constexpr int kNoMemory = 12;    // ENOMEM

// A UTF-16 name converted for one event; "" for none.
class LocaleName {
 public:
  // A null name skips the conversion, so result() stays 0 and get() gives the empty string. A
  // failed conversion shows only in result(), which callers check before raising the event.
  explicit LocaleName(const char16_t* text) {
    if (text) result_ = VaultApiTextToLocale(text, &text_, nullptr, 1);
  }
  // The converted text belongs to this object, which is why copying is deleted: two copies would
  // free it twice. Pointers from get() are valid only while the object lives.
  ~LocaleName() { VaultApiFree(text_); }
  LocaleName(const LocaleName&) = delete;
  LocaleName& operator=(const LocaleName&) = delete;

  int result() const { return result_; }
  char* get() { return text_ ? text_ : empty_; }

 private:
  char* text_ = nullptr;
  // A writable array rather than a literal, because get() hands out char*.
  char empty_[1] = "";
  int result_ = 0;
};

// One hook call: the event error is cleared before the event, and a
// handler's event error becomes the result after it.
class HookCall {
 public:
  // Accepts null user data so that a hook can test vault() afterwards. The other methods
  // dereference the vault, so that test has to come before them.
  explicit HookCall(void* user_data) : vault_(static_cast<VaultObject*>(user_data)) {
    if (vault_) vault_->ClearEventError();
  }
  VaultObject* vault() const { return vault_; }
  bool HasSink() const { return vault_->GetEventSink() != nullptr; }
  bool EventFailed() const { return vault_->GetEventErrorCode() != 0; }
  // An event error outranks the handler's own answer, even a nonzero one. With result 5 and no
  // event error the hook gives 5; with event error 7 it gives 7; with -1 it gives 14.
  int Finish(int result) const {
    int code = vault_->GetEventErrorCode();
    if (code == 0) return result;
    return code == -1 ? kNoUserData : code;
  }

 private:
  VaultObject* vault_;
};

// Event counters are int while the engine counts in 64 bits. 3000000000 becomes 2147483647 instead
// of wrapping to a negative number.
int ClampToInt(uint64_t value) {
  return value > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// Drops const only to fit the event's parameters. The engine still declares these buffers as
// inputs, so a handler must not write to them.
void* Writable(const void* buffer) {
  return const_cast<void*>(buffer);
}

// A negative mode means that none is in effect, and the caller's default is used. Mode 0 is a real
// value and is passed on.
int StorageOpenMode(VaultObject& vault, int whenNone) {
  int mode = vault.GetOpenModeInEffect();
  return mode >= 0 ? mode : whenNone;
}

int StorageCreate(void* user_data, const char16_t* path, int64_t* stream, int overwrite) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  LocaleName name(path);
  if (name.result() != 0) return name.result();
  // The handle starts at -1, so a handler that sets nothing leaves -1 in the engine's stream even
  // when the result is 0.
  int64_t handle = -1;
  int readOnly = 0;
  int result = 0;
  call.vault()->FireStorageOpen(
      name.get(), handle, StorageOpenMode(*call.vault(), overwrite ? 1 : 0), readOnly, result);
  // The stream is written after Finish, so an event error also turns a handle the handler supplied
  // into -1.
  result = call.Finish(result);
  *stream = result == 0 ? handle : -1;
  return result;
}

int StorageOpen(void* user_data, const char16_t* path, int64_t* stream, uint8_t* read_only) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  LocaleName name(path);
  if (name.result() != 0) return name.result();
  int64_t handle = -1;
  // The read-only flag goes both ways: the engine's request goes in, and the handler's answer is
  // written back as 0 or 1, whether or not the open succeeded.
  int readOnly = *read_only ? 1 : 0;
  int result = 0;
  call.vault()->FireStorageOpen(name.get(), handle, StorageOpenMode(*call.vault(), 2), readOnly,
                                result);
  result = call.Finish(result);
  *stream = result == 0 ? handle : -1;
  *read_only = readOnly ? 1 : 0;
  return result;
}

int StorageClose(void* user_data, int64_t* stream) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  int result = 0;
  call.vault()->FireStorageClose(*stream, result);
  result = call.Finish(result);
  // The handle is cleared only after a successful close. On failure the engine's copy keeps its
  // value.
  if (result == 0) *stream = 0;
  return result;
}

int StorageFlush(void* user_data, int64_t stream) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  int result = 0;
  call.vault()->FireStorageFlush(stream, result);
  return call.Finish(result);
}

int StorageGetSize(void* user_data, int64_t stream, uint64_t* bytes) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  // Starts at 0, so an event that sets no size reports an empty stream. The value is stored even
  // when the hook returns an error, so the result has to be checked first.
  int64_t size = 0;
  int result = 0;
  call.vault()->FireStorageGetSize(stream, size, result);
  *bytes = static_cast<uint64_t>(size);
  return call.Finish(result);
}

int StorageSetSize(void* user_data, int64_t stream, uint64_t bytes) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  int result = 0;
  call.vault()->FireStorageSetSize(stream, static_cast<int64_t>(bytes), result);
  return call.Finish(result);
}

// The handler fills the engine's buffer directly. No byte count comes back, so a read that falls
// short can be reported only through the result.
int StorageRead(void* user_data, int64_t stream, uint64_t offset, void* buffer, uint32_t count) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  int result = 0;
  call.vault()->FireStorageRead(stream, static_cast<int64_t>(offset), buffer,
                                static_cast<int>(count), result);
  return call.Finish(result);
}

int StorageWrite(void* user_data, int64_t stream, uint64_t offset, const void* buffer,
                 uint32_t count) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  int result = 0;
  // As with reads, the result is the only answer: there is no count of bytes written.
  call.vault()->FireStorageWrite(stream, static_cast<int64_t>(offset), Writable(buffer),
                                 static_cast<int>(count), result);
  return call.Finish(result);
}

// The 8-bit buffer a file-password handler fills: one byte more than it is
// told, always zero, so a full buffer still ends; wiped before release.
class PasswordBuffer {
 public:
  // The sum cannot wrap: the one caller passes half of a 32-bit byte count, at most 2147483647.
  // The allocation can fail, so data() must be checked for null before Terminate or the event uses
  // it.
  explicit PasswordBuffer(uint32_t capacity)
      : capacity_(capacity), data_(static_cast<char*>(calloc(capacity + 1, 1))) {}
  ~PasswordBuffer() {
    if (!data_) return;
    // Wipes the whole allocation, not just up to the first zero, since a handler may have left
    // text beyond it.
    WipeMemory(data_, capacity_ + 1);
    free(data_);
  }
  PasswordBuffer(const PasswordBuffer&) = delete;
  PasswordBuffer& operator=(const PasswordBuffer&) = delete;

  char* data() { return data_; }
  void Terminate() { data_[capacity_] = '\0'; }

 private:
  uint32_t capacity_;
  char* data_;
};

// The handler's password into the engine's UTF-16 buffer of *bytes bytes,
// *bytes becoming its length without the terminator, which the buffer need
// not hold. One that does not fit gives -22 with the bytes it needs, and
// the engine asks again with a larger buffer. The conversion goes through a
// buffer of our own, wiped before release.
int StorePassword(const char* password, char16_t* buffer, uint32_t* bytes) {
  char16_t* wide = nullptr;
  uint32_t needed = 0;
  int result = VaultApiTextFromLocale(password, &wide, &needed, 1);
  if (result != 0) return result;
  // The needed size is in bytes and includes the terminator. For "abc" it is 8, so length is 6: a
  // 6-byte buffer takes the password, while a 4-byte one is left untouched and *bytes becomes 6.
  uint32_t length = needed >= sizeof(char16_t) ? needed - sizeof(char16_t) : 0;
  if (length <= *bytes) memcpy(buffer, wide, length);
  // Runs whether or not the password fitted, so the converted copy is wiped on both paths. The
  // wipe must precede the free.
  WipeMemory(wide, needed);
  VaultApiFree(wide);
  // Compared before *bytes is overwritten with the length; afterwards the test would always be
  // true.
  bool fits = length <= *bytes;
  *bytes = length;
  return fits ? 0 : kVaultBufferTooSmall;
}

}  // namespace

// Filled by position, so the order here must match the member order of VaultApiStorageHooks.
const VaultApiStorageHooks kVaultStorageHooks = {
    StorageCreate,  StorageOpen,    StorageClose, StorageFlush,
    StorageGetSize, StorageSetSize, StorageRead,  StorageWrite,
};

int VaultStorageDeleteHook(void* user_data, const char16_t* path) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  LocaleName name(path);
  if (name.result() != 0) return name.result();
  int result = 0;
  call.vault()->FireStorageDelete(name.get(), result);
  return call.Finish(result);
}

int VaultFreeSpaceHook(void* user_data, const char16_t* path, int64_t descriptor, uint64_t* bytes) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  LocaleName name(path);
  if (name.result() != 0) return name.result();
  // A negative answer is reported as 0. Cast directly, -1 would become the largest 64-bit number
  // and look like endless room.
  int64_t room = 0;
  int result = 0;
  call.vault()->FireStorageGetFreeSpace(name.get(), descriptor, room, result);
  *bytes = room < 0 ? 0 : static_cast<uint64_t>(room);
  return call.Finish(result);
}

int VaultPasswordHashHook(void* user_data, const uint8_t* password, uint32_t length,
                          const uint8_t* salt, uint32_t salt_length, uint8_t* out,
                          uint32_t out_length) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  // Must follow the null check, since HasSink reads the vault. It also keeps an untouched output
  // buffer from passing for a finished hash.
  if (!call.HasSink()) return kVaultNoCustomEncryption;
  int result = 0;
  call.vault()->FireHashPassword(Writable(password), static_cast<int>(length), Writable(salt),
                                 static_cast<int>(salt_length), out, static_cast<int>(out_length),
                                 result);
  return call.Finish(result);
}

int VaultKeyDerivationHook(void* user_data, const uint8_t* password, uint32_t length,
                           const uint8_t* salt, uint32_t salt_length, uint8_t* key,
                           uint32_t key_length) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  if (!call.HasSink()) return kVaultNoCustomEncryption;
  int result = 0;
  call.vault()->FireDeriveKey(Writable(password), static_cast<int>(length), Writable(salt),
                              static_cast<int>(salt_length), key, static_cast<int>(key_length),
                              result);
  return call.Finish(result);
}

// The data is changed in place and its length goes to the event as a plain value, so a handler
// cannot return more or fewer bytes than it received.
int VaultEncryptHook(void* user_data, const uint8_t* key, uint32_t key_length, const uint8_t* unit,
                     uint32_t unit_length, const uint8_t* vault_id, uint32_t vault_id_length,
                     uint8_t* data, uint32_t length) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  if (!call.HasSink()) return kVaultNoCustomEncryption;
  int result = 0;
  call.vault()->FireEncryptData(Writable(key), static_cast<int>(key_length), Writable(unit),
                                static_cast<int>(unit_length), Writable(vault_id),
                                static_cast<int>(vault_id_length), data, static_cast<int>(length),
                                result);
  return call.Finish(result);
}

int VaultDecryptHook(void* user_data, const uint8_t* key, uint32_t key_length, const uint8_t* unit,
                     uint32_t unit_length, const uint8_t* vault_id, uint32_t vault_id_length,
                     uint8_t* data, uint32_t length) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  if (!call.HasSink()) return kVaultNoCustomEncryption;
  int result = 0;
  call.vault()->FireDecryptData(Writable(key), static_cast<int>(key_length), Writable(unit),
                                static_cast<int>(unit_length), Writable(vault_id),
                                static_cast<int>(vault_id_length), data, static_cast<int>(length),
                                result);
  return call.Finish(result);
}

int VaultFilePasswordHook(void* user_data, const char16_t* file_name, char16_t* buffer,
                          uint32_t* buffer_bytes, uint32_t* remember_seconds) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  if (!call.HasSink()) return kVaultInvalidPassword;  // as if the user gave up
  // The engine counts bytes of UTF-16, the handler 8-bit characters. 128 bytes give a capacity of
  // 64, and PasswordBuffer allocates 65.
  uint32_t capacity = *buffer_bytes / 2;
  PasswordBuffer password(capacity);
  if (!password.data()) return kNoMemory;
  LocaleName name(file_name);
  if (name.result() != 0) return name.result();
  int length = static_cast<int>(capacity);
  int seconds = static_cast<int>(*remember_seconds);
  int result = 0;
  call.vault()->FireFilePasswordNeeded(name.get(), password.data(), length, seconds, result);
  // Restores the final zero in case the handler overwrote it, because StorePassword reads the text
  // up to its terminator. The length variable is not consulted for this.
  password.Terminate();
  result = call.Finish(result);
  if (result == 0) result = StorePassword(password.data(), buffer, buffer_bytes);
  // Depends on the event error alone: the seconds are stored even when the handler answered with a
  // nonzero result or the password did not fit.
  if (!call.EventFailed()) *remember_seconds = static_cast<uint32_t>(seconds);
  return result;
}

int VaultCompressHook(void* user_data, const void* source, uint32_t source_length,
                      void* destination, uint32_t* destination_length, int level) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  if (!call.HasSink()) return kVaultNoCustomCompression;
  // In-out value: the destination's capacity goes in and the handler replaces it with the size
  // produced. The engine's count changes only on success.
  int length = static_cast<int>(*destination_length);
  int result = 0;
  call.vault()->FireCompressData(Writable(source), static_cast<int>(source_length), destination,
                                 length, level, result);
  result = call.Finish(result);
  if (result == 0) *destination_length = static_cast<uint32_t>(length);
  return result;
}

int VaultDecompressHook(void* user_data, const void* source, uint32_t source_length,
                        void* destination, uint32_t* destination_length) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  if (!call.HasSink()) return kVaultNoCustomCompression;
  int length = static_cast<int>(*destination_length);
  int result = 0;
  call.vault()->FireDecompressData(Writable(source), static_cast<int>(source_length), destination,
                                   length, result);
  result = call.Finish(result);
  if (result == 0) *destination_length = static_cast<uint32_t>(length);
  return result;
}

int VaultProgressHook(void* data, int operation, int reserved, uint64_t done, uint64_t total,
                      int reserved2, uint8_t* stop) {
  // Cleared before any return, so a hook that ends early never leaves a stop request behind.
  if (stop) *stop = 0;
  HookCall call(data);
  // Gives 0 rather than 14: having nobody to report progress to does not fail the operation.
  if (!call.vault()) return 0;
  char noName[1] = "";
  // Whether stopping is allowed is the stop byte itself.
  int canStop = stop ? 1 : 0;
  int answer = 0;
  call.vault()->FireProgress(operation, noName, ClampToInt(done), ClampToInt(total), canStop,
                             answer);
  if (!call.EventFailed() && canStop) *stop = answer ? 1 : 0;
  // The answer only sets the stop byte. The result is nonzero only through an event error.
  return call.Finish(0);
}

int VaultBeforeCopyItemHook(void* user_data, const char16_t* source, const char16_t* target,
                            uint32_t* attributes, uint32_t* permissions, uint32_t uid, uint32_t gid,
                            uint64_t modified, uint64_t size, uint8_t exists, uint8_t* skip) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  LocaleName from(source);
  if (from.result() != 0) return from.result();
  LocaleName to(target);
  if (to.result() != 0) return to.result();
  // Attributes and the skip flag are in-out and are written back even on failure. Permissions,
  // owner ids, time and size do not reach the event, and *permissions keeps its value.
  int itemAttributes = static_cast<int>(*attributes);
  int skipAnswer = *skip ? 1 : 0;
  int result = 0;
  call.vault()->FireBeforeCopyItem(from.get(), to.get(), itemAttributes, exists ? 1 : 0, skipAnswer,
                                   result);
  *attributes = static_cast<uint32_t>(itemAttributes);
  *skip = skipAnswer ? 1 : 0;
  return call.Finish(result);
}

int VaultAfterCopyItemHook(void* user_data, const char16_t* source, const char16_t* target,
                           int outcome, uint32_t attributes, uint64_t size, uint32_t reserved) {
  HookCall call(user_data);
  if (!call.vault()) return kNoUserData;
  LocaleName from(source);
  if (from.result() != 0) return from.result();
  LocaleName to(target);
  if (to.result() != 0) return to.result();
  // The item's outcome is only shown to the handler. The result starts at 0, so a failed item does
  // not by itself make this hook fail.
  int result = 0;
  call.vault()->FireAfterCopyItem(from.get(), to.get(), outcome, result);
  return call.Finish(result);
}

// Progress of an import or an export, with the item it reached.
int VaultCopyProgressHook(void* data, int operation, const char16_t* item, uint64_t done,
                          uint64_t total, int can_stop, uint8_t* stop) {
  if (stop) *stop = 0;
  HookCall call(data);
  if (!call.vault()) return 0;
  LocaleName name(item);
  // Unlike a missing vault, a path that cannot be converted does return an error here, with the
  // stop byte already 0.
  if (name.result() != 0) return name.result();
  // Stopping is offered only when the engine allows it and also supplied a byte for the answer, so
  // the later test of canStop guards the write through stop.
  int canStop = stop && can_stop != 0 ? 1 : 0;
  int answer = 0;
  call.vault()->FireProgress(operation, name.get(), ClampToInt(done), ClampToInt(total), canStop,
                             answer);
  if (!call.EventFailed() && canStop) *stop = answer ? 1 : 0;
  return call.Finish(0);
}

// Raises no event and uses no HookCall, so the vault's event error is left as it was. A missing
// vault or a missing notify object counts as success.
int VaultThreadStartHook(void* user_data) {
  auto* vault = static_cast<VaultObject*>(user_data);
  if (!vault || !vault->GetThreadNotify()) return 0;
  return vault->GetThreadNotify()->OnThreadStart();
}

void VaultThreadRoundHook(void* user_data) {}

}  // namespace corvenna
