// The C interface's set-up, vault lifecycle, hooks and settings: each
// function is a short composition of engine operations, wrapped so that
// nothing is thrown past it.
#include "vault/api/vault_c_api.h"

#include "vault/api/c_api_support.h"
#include "vault/objects/compression_codecs.h"
#include "vault/objects/engine_diagnostics.h"
#include "vault/storage/charset.h"
#include "vault/storage/crypto_global_init.h"
#include "vault/storage/plat_threads.h"
#include "vault/storage/storage_app_stream.h"
#include "vault/storage/storage_host_file.h"
#include "vault/storage/storage_memory.h"
#include "vault/storage/storage_part_files.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_lifecycle.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_password.h"
#include "vault/storage/vault_repair.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Goes right after the path in the create, open and format calls alike, so all three hand the
// engine the caller's path on the same terms.
constexpr uint8_t kCopyPath = 1;
// The C functions take the inline name length as 32 bits, but the engine calls take 16. This is
// the largest value that survives the cast: 65536 would turn into 0 without an error.
constexpr uint32_t kMaxInlineNameLength = 0xFFFF;

// The context bytes a create or open is given.
struct ContextSetup {
  // The C entry points fill this struct by position, and apart from the separator its members
  // share one type, so reordering them here compiles silently and mixes up the options. The
  // defaults serve Format, which takes them unchanged, and Repair, which turns on both journaling
  // bytes.
  uint8_t name_case_mode = 0;
  uint8_t full_journaling = 0;
  uint8_t journaling = 0;
  char16_t separator = u'/';
  uint8_t registry_option = 0;
  uint8_t allow_moving_streams = 0;
};

// Both option bytes are in place before the mount that reads them.
int NewContext(const ContextSetup& setup, VaultContext** context) {
  // The callers return at once when this fails and free nothing, so no step that can fail may be
  // added after the create unless it frees the context itself.
  int result = VaultContextCreate(context, setup.name_case_mode, setup.full_journaling,
                                  setup.journaling, setup.separator);
  // The option writes below go through *context, so they have to wait until the create is known to
  // have worked.
  if (result != kVaultOk) return result;
  (*context)->options[kOptionRegistry] = setup.registry_option;
  (*context)->options[kOptionMoveStreams] = setup.allow_moving_streams;
  return kVaultOk;
}

// The context goes to the caller only when every step worked; else it is
// freed and the steps' first error returned.
int HandOver(VaultContext* made, int result, VaultContext** out) {
  // On failure *out is not touched. It is still null because the callers cleared it before their
  // first step, which is how a failed create or open leaves no context behind.
  if (result != kVaultOk) {
    // The result of this free is dropped: the caller needs the error that stopped the set-up, not
    // one that follows from closing a half-made vault.
    VaultContextFree(made);
    return result;
  }
  *out = made;
  return kVaultOk;
}

// A context of the function's own: freed before it returns, its close's
// error kept behind the steps' first one.
int FreeOwnContext(VaultContext* context, int result) {
  // The free runs whatever the steps gave. With steps at 0 and a free that reports 5, the function
  // returns 5; with steps at -24 it stays -24. The free also does the close's last writes, so a
  // format that looked complete can still fail here.
  KeepFirstError(&result, VaultContextFree(context));
  return result;
}

// Copies the eight pointers by position into a value, so the order has to match the members of
// AppStreamHooks. Nothing here keeps a reference to the application's table, which is read during
// this call only.
AppStreamHooks ToEngineHooks(const VaultApiStorageHooks& hooks) {
  return AppStreamHooks{hooks.create,   hooks.open,     hooks.close, hooks.flush,
                        hooks.get_size, hooks.set_size, hooks.read,  hooks.write};
}

// Puts the application's stream hooks under the context. The user data pointer travels beside the
// table, unread, to be handed back to the hooks.
int UseAppStorage(VaultContext* context, void* user_data, const VaultApiStorageHooks* hooks) {
  // Has to come before the table is dereferenced. Only the table pointer is tested; the pointers
  // in it are passed on as they are.
  if (hooks == nullptr) return kVaultHooksMissing;
  return StorageUseAppStream(context, user_data, ToEngineHooks(*hooks));
}

// Part files must hold whole pages of the vault's own size, which the
// context takes on before the set checks it.
int UseHostStorage(VaultContext* context, uint32_t page_size, uint32_t part_size,
                   uint8_t buffered) {
  // Without a part size the vault is a single host file. The page size is then neither checked nor
  // stored here; it reaches the engine later, with the create or format call.
  if (part_size == 0) {
    StorageUseHostFile(context, buffered);
    return kVaultOk;
  }
  // The check's own code is replaced, so a bad page size is reported as an invalid parameter
  // whatever the reason was.
  if (VaultCheckPageSize(page_size) != kVaultOk) return kVaultInvalidParameter;
  context->page_size = page_size;
  return StorageUsePartFiles(context, part_size, buffered, nullptr, nullptr);
}

// Has to run before any cast to uint16_t: 65535 passes, 65536 is refused. Create, Format and
// VaultApiOpenMemory call it before they make a context, so a refusal leaves nothing to free.
int CheckInlineNameLength(uint32_t length) {
  return length <= kMaxInlineNameLength ? kVaultOk : kVaultInvalidParameter;
}

// What a create needs beyond the context bytes. It is filled by position, and page size, part size
// and inline name length are neighbours of one type, so their order matters. The text pointers are
// borrowed from the caller for the length of the call.
struct CreateArguments {
  const char16_t* path;
  uint8_t overwrite;
  uint32_t page_size;
  uint32_t part_size;
  // Kept at the caller's 32 bits so that the range check sees the real value; CreateOnStorage
  // narrows it afterwards.
  uint32_t inline_name_length;
  const char16_t* creator;
  // Read on the host-file branch of CreateSteps only; a create on hooks ignores it.
  uint8_t buffered;
  uint8_t boot_record;
};

// Expects the storage to be chosen already and the inline name length to have passed Create's
// check, without which the cast could drop its upper bits.
int CreateOnStorage(VaultContext* context, const CreateArguments& create) {
  return VaultCreatePath(context, create.overwrite, create.path, kCopyPath, create.page_size,
                         create.creator, static_cast<uint16_t>(create.inline_name_length),
                         create.boot_record);
}

// Chooses the storage, then creates the vault on it. It frees nothing on failure: the context
// belongs to Create, which settles its fate through HandOver.
int CreateSteps(VaultContext* context, const CreateArguments& create, void* user_data,
                const VaultApiStorageHooks* hooks, bool with_hooks) {
  int result = kVaultOk;
  if (!with_hooks) {
    result = UseHostStorage(context, create.page_size, create.part_size, create.buffered);
  } else if (create.part_size != 0) {
    // Tested before the hook table is looked at, so a part size together with a null table gives
    // the invalid parameter code, not the one for missing hooks.
    result = kVaultInvalidParameter;  // no storage: part files do not combine with hooks
  } else {
    result = UseAppStorage(context, user_data, hooks);
  }
  if (result == kVaultOk) result = CreateOnStorage(context, create);
  return result;
}

// Common body of both create functions: check, make the context, choose the storage, create, hand
// over. with_hooks is separate from the table pointer so that a null table passed to the hooks
// variant is an error; testing the pointer instead would quietly create a host file.
int Create(VaultContext** context, const ContextSetup& setup, const CreateArguments& create,
           void* user_data, const VaultApiStorageHooks* hooks, bool with_hooks) {
  // Without a place for the result the new context could never be closed by the caller, so this is
  // refused before anything is made.
  if (context == nullptr) return kVaultInvalidParameter;
  *context = nullptr;
  int result = CheckInlineNameLength(create.inline_name_length);
  VaultContext* made = nullptr;
  if (result == kVaultOk) result = NewContext(setup, &made);
  // One exit for two failures, a bad length and a failed context. In neither case is there a
  // context to free; from the next line on, every return must go through HandOver.
  if (result != kVaultOk) return result;
  result = CreateSteps(made, create, user_data, hooks, with_hooks);
  return HandOver(made, result, context);
}

// Takes no page size, part size or creator, because an existing vault brings its own. For the same
// reason it calls StorageUseHostFile directly instead of UseHostStorage, even for a vault in part
// files. The buffered byte has no effect with hooks.
int Open(VaultContext** context, const ContextSetup& setup, const char16_t* path, uint8_t read_only,
         uint8_t buffered, void* user_data, const VaultApiStorageHooks* hooks, bool with_hooks) {
  if (context == nullptr) return kVaultInvalidParameter;
  *context = nullptr;
  VaultContext* made = nullptr;
  int result = NewContext(setup, &made);
  if (result != kVaultOk) return result;
  if (with_hooks) {
    result = UseAppStorage(made, user_data, hooks);
  } else {
    StorageUseHostFile(made, buffered);
  }
  // The path is opened only once the storage is in place, since it is the chosen storage that has
  // to interpret it.
  if (result == kVaultOk) result = VaultOpenPath(made, read_only, path, kCopyPath);
  return HandOver(made, result, context);
}

// Formats through a temporary context, so the caller gets a result but no open vault. The storage
// is chosen as in Create, except that host files are always buffered.
int Format(const char16_t* path, uint64_t size, uint32_t page_size, uint32_t part_size,
           uint32_t inline_name_length, const char16_t* creator, VaultApiProgressHook progress,
           void* progress_data, void* user_data, const VaultApiStorageHooks* hooks,
           bool with_hooks) {
  int result = CheckInlineNameLength(inline_name_length);
  // CreateSteps makes the same refusal later; here it comes before the context exists, so the
  // shared return below needs no free.
  if (result == kVaultOk && with_hooks && part_size != 0) result = kVaultInvalidParameter;
  VaultContext* context = nullptr;
  // The default setup is enough, as this context lives only for the format: case mode 0, both
  // journaling bytes 0 and '/' as separator.
  if (result == kVaultOk) result = NewContext(ContextSetup{}, &context);
  if (result != kVaultOk) return result;
  if (with_hooks) {
    result = UseAppStorage(context, user_data, hooks);
  } else {
    result = UseHostStorage(context, page_size, part_size, 1);
  }
  if (result == kVaultOk) {
    result = VaultFormatPath(context, path, kCopyPath, page_size, size, creator,
                             static_cast<uint16_t>(inline_name_length), progress_data, progress);
  }
  return FreeOwnContext(context, result);
}

// Repair works on a context of its own that the application never sees, so the hook setters cannot
// be used on it. The hooks therefore come in as arguments and are gathered here.
struct RepairHooks {
  void* crypto_user_data;
  VaultApiPasswordHashHook password_hash;
  VaultApiKeyDerivationHook derive_key;
  // Encrypt and decrypt have the same type and the struct is filled by position, so swapping the
  // two would compile without a warning.
  VaultApiUnitCipherHook encrypt;
  VaultApiUnitCipherHook decrypt;
  VaultApiFilePasswordHook file_password;
  void* compression_user_data;
  VaultApiCompressHook compress;
  VaultApiDecompressHook decompress;
};

// Filled by position in both repair functions. The password is borrowed and stays an untyped
// pointer, as in the C interface, until Repair casts it to bytes.
struct RepairArguments {
  const char16_t* path;
  uint32_t page_size;
  uint32_t flags;
  const void* password;
  uint32_t password_length;
  void* progress_data;
  VaultApiProgressHook progress;
};

// Common body of both repair functions. Hooks and storage go into a fresh context first, then the
// check runs, and the context is freed on each path after it was made. A null storage table skips
// the check but not the free.
int Repair(const RepairArguments& repair, const RepairHooks& hooks, void* user_data,
           const VaultApiStorageHooks* storage, bool with_hooks) {
  ContextSetup setup;
  setup.full_journaling = 1;
  setup.journaling = 1;
  VaultContext* context = nullptr;
  int result = NewContext(setup, &context);
  if (result != kVaultOk) return result;
  // Both hook sets have to be installed before the check starts, since it may meet encrypted or
  // compressed data that can be read only through them.
  CryptoSetHooks(&context->crypto, hooks.crypto_user_data, hooks.password_hash, hooks.derive_key,
                 hooks.encrypt, hooks.decrypt, hooks.file_password);
  CompressionHooksSet(&context->compression_hooks, hooks.compression_user_data, hooks.compress,
                      hooks.decompress);
  if (with_hooks) {
    result = UseAppStorage(context, user_data, storage);
  } else {
    StorageUseHostFile(context, 1);
  }
  if (result == kVaultOk) {
    result = VaultCheckAndRepair(context, repair.path, repair.page_size, repair.flags,
                                 static_cast<const uint8_t*>(repair.password),
                                 repair.password_length, repair.progress_data, repair.progress);
  }
  return FreeOwnContext(context, result);
}

// Null and the empty text count alike as no name. The null test comes first and, through the short
// circuit, keeps the second from reading through a null pointer.
bool HasText(const char16_t* text) {
  return text != nullptr && text[0] != 0;
}

// Memory storage comes first in both cases. Without a file name a new vault is formatted in it;
// with one, the file's image is loaded and then opened. Creator and inline name length are used
// for a new vault only, while the page size goes to the storage either way.
int OpenMemorySteps(VaultContext* context, const char16_t* file_name, uint32_t page_size,
                    uint32_t inline_name_length, const char16_t* creator) {
  int result = StorageUseMemory(context, page_size);
  if (result != kVaultOk) return result;
  if (!HasText(file_name)) {
    return VaultFormat(context, 1, page_size, creator, static_cast<uint16_t>(inline_name_length),
                       0);
  }
  result = VaultLoadMemoryImage(context, file_name);
  // Skipped when the load failed, so the load's error is the one returned and no incomplete image
  // is mounted.
  if (result == kVaultOk) result = VaultOpen(context, 0);
  return result;
}

}  // namespace
}  // namespace corvenna

using corvenna::CApiGuard;
using corvenna::CApiRequireContext;
using corvenna::CApiRequireOpen;
using corvenna::ContextSetup;
using corvenna::CreateArguments;
using corvenna::kVaultOk;

extern "C" {

void VaultEngineInit(void) {
  corvenna::CryptoGlobalInit();
  corvenna::PlatThreadingInit();
  corvenna::CharsetInit();
}

// Takes down the converters before the threading set-up, the reverse of the order in
// VaultEngineInit. The cryptographic set-up has no counterpart call here.
void VaultEngineShutdown(void) {
  corvenna::CharsetShutdown();
  corvenna::PlatThreadingShutdown();
}

int VaultApiReserved(const char16_t*) {
  return kVaultOk;
}

// The context is not looked at, so null gives 0 here and not the error that other context
// functions return.
int VaultApiReservedContext1(VaultContext*) {
  return kVaultOk;
}

int VaultApiReservedContext2(VaultContext*) {
  return kVaultOk;
}

// The second parameter is accepted and ignored. The two nulls and the false select host files in
// the shared Format.
int VaultApiFormat(const char16_t* path, uint32_t, uint64_t size, uint32_t page_size,
                   uint32_t part_size, uint32_t inline_name_length, const char16_t* creator,
                   VaultApiProgressHook progress, void* progress_data) {
  return CApiGuard([&] {
    return corvenna::Format(path, size, page_size, part_size, inline_name_length, creator, progress,
                            progress_data, nullptr, nullptr, false);
  });
}

// Passes true even when hooks is null, so that a missing table is reported and never falls back to
// a host file.
int VaultApiFormatHooks(const char16_t* path, uint32_t, uint64_t size, uint32_t page_size,
                        uint32_t part_size, uint32_t inline_name_length, const char16_t* creator,
                        VaultApiProgressHook progress, void* progress_data, void* user_data,
                        const VaultApiStorageHooks* hooks) {
  return CApiGuard([&] {
    return corvenna::Format(path, size, page_size, part_size, inline_name_length, creator, progress,
                            progress_data, user_data, hooks, true);
  });
}

int VaultApiCheckAndRepair(const char16_t* path, uint32_t page_size, uint32_t flags,
                           const void* password, uint32_t password_length, void* progress_data,
                           VaultApiProgressHook progress, void* crypto_user_data,
                           VaultApiPasswordHashHook password_hash,
                           VaultApiKeyDerivationHook derive_key, VaultApiUnitCipherHook encrypt,
                           VaultApiUnitCipherHook decrypt, VaultApiFilePasswordHook file_password,
                           void* compression_user_data, VaultApiCompressHook compress,
                           VaultApiDecompressHook decompress) {
  // Positional, in the order of RepairArguments: the progress data goes before the progress hook.
  corvenna::RepairArguments repair{path,          page_size, flags, password, password_length,
                                   progress_data, progress};
  corvenna::RepairHooks hooks{
      crypto_user_data, password_hash,         derive_key, encrypt,   decrypt,
      file_password,    compression_user_data, compress,   decompress};
  // The structs are captured by reference, which holds because the guard gives its result, and so
  // has run the call, before this function returns.
  return CApiGuard([&] { return corvenna::Repair(repair, hooks, nullptr, nullptr, false); });
}

int VaultApiCheckAndRepairHooks(const char16_t* path, uint32_t page_size, uint32_t flags,
                                const void* password, uint32_t password_length, void* progress_data,
                                VaultApiProgressHook progress, void* crypto_user_data,
                                VaultApiPasswordHashHook password_hash,
                                VaultApiKeyDerivationHook derive_key,
                                VaultApiUnitCipherHook encrypt, VaultApiUnitCipherHook decrypt,
                                VaultApiFilePasswordHook file_password, void* compression_user_data,
                                VaultApiCompressHook compress, VaultApiDecompressHook decompress,
                                void* user_data, const VaultApiStorageHooks* hooks) {
  corvenna::RepairArguments repair{path,          page_size, flags, password, password_length,
                                   progress_data, progress};
  corvenna::RepairHooks repair_hooks{
      crypto_user_data, password_hash,         derive_key, encrypt,   decrypt,
      file_password,    compression_user_data, compress,   decompress};
  return CApiGuard([&] { return corvenna::Repair(repair, repair_hooks, user_data, hooks, true); });
}

int VaultApiCreate(VaultContext** context, const char16_t* path, uint8_t overwrite,
                   uint32_t page_size, uint32_t part_size, uint32_t inline_name_length,
                   const char16_t* creator, char16_t separator, uint8_t name_case_mode,
                   uint8_t full_journaling, uint8_t journaling, uint8_t registry_option,
                   uint8_t buffered, uint8_t allow_moving_streams, uint8_t boot_record) {
  // The order is that of ContextSetup, not of the parameters: the separator arrives before the
  // case mode but goes fourth, and the buffered byte, which arrives between the last two, belongs
  // to CreateArguments.
  ContextSetup setup{name_case_mode, full_journaling, journaling,
                     separator,      registry_option, allow_moving_streams};
  CreateArguments create{path,    overwrite, page_size,  part_size, inline_name_length,
                         creator, buffered,  boot_record};
  return CApiGuard(
      [&] { return corvenna::Create(context, setup, create, nullptr, nullptr, false); });
}

int VaultApiCreateHooks(VaultContext** context, const char16_t* path, uint8_t overwrite,
                        uint32_t page_size, uint32_t part_size, uint32_t inline_name_length,
                        const char16_t* creator, char16_t separator, uint8_t name_case_mode,
                        uint8_t full_journaling, uint8_t journaling, uint8_t registry_option,
                        uint8_t buffered, uint8_t allow_moving_streams, uint8_t boot_record,
                        void* user_data, const VaultApiStorageHooks* hooks) {
  // The same positional order as in VaultApiCreate; a new member of ContextSetup has to be
  // considered in all five functions that build one this way.
  ContextSetup setup{name_case_mode, full_journaling, journaling,
                     separator,      registry_option, allow_moving_streams};
  CreateArguments create{path,    overwrite, page_size,  part_size, inline_name_length,
                         creator, buffered,  boot_record};
  return CApiGuard(
      [&] { return corvenna::Create(context, setup, create, user_data, hooks, true); });
}

int VaultApiOpen(VaultContext** context, const char16_t* path, uint8_t read_only,
                 char16_t separator, uint8_t name_case_mode, uint8_t full_journaling,
                 uint8_t journaling, uint8_t registry_option, uint8_t buffered,
                 uint8_t allow_moving_streams) {
  ContextSetup setup{name_case_mode, full_journaling, journaling,
                     separator,      registry_option, allow_moving_streams};
  return CApiGuard([&] {
    return corvenna::Open(context, setup, path, read_only, buffered, nullptr, nullptr, false);
  });
}

// Takes the buffered byte to keep its parameters in line with VaultApiOpen, but the hooks branch
// of Open does not read it.
int VaultApiOpenHooks(VaultContext** context, const char16_t* path, uint8_t read_only,
                      char16_t separator, uint8_t name_case_mode, uint8_t full_journaling,
                      uint8_t journaling, uint8_t registry_option, uint8_t buffered,
                      uint8_t allow_moving_streams, void* user_data,
                      const VaultApiStorageHooks* hooks) {
  ContextSetup setup{name_case_mode, full_journaling, journaling,
                     separator,      registry_option, allow_moving_streams};
  return CApiGuard([&] {
    return corvenna::Open(context, setup, path, read_only, buffered, user_data, hooks, true);
  });
}

int VaultApiOpenMemory(VaultContext** context, const char16_t* file_name, uint32_t page_size,
                       uint32_t inline_name_length, const char16_t* creator, char16_t separator,
                       uint8_t name_case_mode, uint8_t full_journaling, uint8_t journaling,
                       uint8_t registry_option, uint8_t allow_moving_streams) {
  // Create and Open do this in their shared bodies; the memory variant has none, so it refuses a
  // null pointer and clears the result itself.
  if (context == nullptr) return corvenna::kVaultInvalidParameter;
  *context = nullptr;
  ContextSetup setup{name_case_mode, full_journaling, journaling,
                     separator,      registry_option, allow_moving_streams};
  return CApiGuard([&] {
    // Applies to a loaded image too, although the value is then unused: a length of 70000 is
    // refused even with a file name.
    int result = corvenna::CheckInlineNameLength(inline_name_length);
    VaultContext* made = nullptr;
    if (result == kVaultOk) result = corvenna::NewContext(setup, &made);
    if (result != kVaultOk) return result;
    result = corvenna::OpenMemorySteps(made, file_name, page_size, inline_name_length, creator);
    return corvenna::HandOver(made, result, context);
  });
}

// Needs an open vault, not just a context. No free is done here, even with close set: the context
// itself still has to be released with VaultApiClose.
int VaultApiSaveMemory(VaultContext* context, const char16_t* file_name, uint8_t close) {
  int result = CApiRequireOpen(context);
  if (result != kVaultOk) return result;
  return CApiGuard([&] { return corvenna::VaultSaveMemoryImage(context, file_name, close); });
}

// Has no check for an open vault, because a context whose vault is already closed still has to be
// freed. The pointer is passed by value, so the caller's copy keeps its old value and must not be
// used again.
int VaultApiClose(VaultContext* context) {
  return CApiGuard([&] { return corvenna::VaultContextFree(context); });
}

int VaultApiCloseEx(VaultContext* context, uint32_t) {
  return VaultApiClose(context);
}

// Asks for a context but not for an open vault. One call passes the user data and all five hooks
// together, so changing a single hook means giving the others again.
int VaultApiSetEncryptionHooks(VaultContext* context, uint32_t, uint32_t, uint32_t, void* user_data,
                               VaultApiPasswordHashHook password_hash,
                               VaultApiKeyDerivationHook derive_key, VaultApiUnitCipherHook encrypt,
                               VaultApiUnitCipherHook decrypt,
                               VaultApiFilePasswordHook file_password) {
  int result = CApiRequireContext(context);
  if (result != kVaultOk) return result;
  corvenna::CryptoSetHooks(&context->crypto, user_data, password_hash, derive_key, encrypt, decrypt,
                           file_password);
  return kVaultOk;
}

// These hooks get a user data pointer of their own, independent of the one given with the
// encryption hooks.
int VaultApiSetCompressionHooks(VaultContext* context, uint32_t, uint32_t, uint32_t,
                                void* user_data, VaultApiCompressHook compress,
                                VaultApiDecompressHook decompress) {
  int result = CApiRequireContext(context);
  if (result != kVaultOk) return result;
  corvenna::CompressionHooksSet(&context->compression_hooks, user_data, compress, decompress);
  return kVaultOk;
}

int VaultApiSetThreadHooks(VaultContext* context, void* user_data, VaultApiThreadStartHook start,
                           VaultApiThreadRoundHook round) {
  int result = CApiRequireContext(context);
  if (result != kVaultOk) return result;
  // Unlike the encryption and compression setters, which return a fixed 0, this passes on the
  // engine's own result.
  return corvenna::VaultSetThreadHooks(context, user_data, start, round);
}

int VaultApiSetCopyHooks(VaultContext* context, void* user_data, VaultApiCopyItemHook item,
                         VaultApiCopyDoneHook done) {
  int result = CApiRequireContext(context);
  if (result != kVaultOk) return result;
  return corvenna::VaultSetCopyHooks(context, user_data, item, done);
}

int VaultApiSetCreator(VaultContext* context, const char16_t* creator) {
  int result = CApiRequireOpen(context);
  if (result != kVaultOk) return result;
  return CApiGuard([&] { return corvenna::VaultSetCreator(context, creator); });
}

// Collects the answers in locals first, so either out pointer may be null and the engine call
// always has somewhere to write.
int VaultApiCheckPassword(VaultContext* context, const void* password, uint32_t length,
                          uint8_t* match, uint8_t* mode) {
  int result = CApiRequireOpen(context);
  // Returns before the outs are written: without an open vault *match and *mode keep what the
  // caller had in them.
  if (result != kVaultOk) return result;
  uint8_t matched = 0;
  uint8_t vault_mode = 0;
  result = CApiGuard([&] {
    return corvenna::VaultCheckPassword(context, static_cast<const uint8_t*>(password), length,
                                        &matched, &vault_mode);
  });
  // Done whatever the check returned. After an error the caller therefore reads 0, unless the
  // engine had already set a value, and never its own old one.
  if (match != nullptr) *match = matched;
  if (mode != nullptr) *mode = vault_mode;
  return result;
}

int VaultApiSetPassword(VaultContext* context, const void* password, uint32_t length) {
  int result = CApiRequireOpen(context);
  if (result != kVaultOk) return result;
  return CApiGuard([&] {
    return corvenna::VaultSetPassword(context, static_cast<const uint8_t*>(password), length);
  });
}

}  // extern "C"
