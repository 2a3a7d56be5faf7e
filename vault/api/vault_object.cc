#include "vault/api/vault_object.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/base/zero_memory.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

// Constant-initialised: usable before any start-up code and after teardown.
PlatMutex VaultStreamLock = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};

void VaultComponentStaticInit() {
  VaultEngineInit();
  ComponentGlobalInit();
}

void VaultComponentStaticDestroy() {
  ComponentGlobalDestroy();
}

uint32_t VaultTextSetting::WideBytes() const {
  return static_cast<uint32_t>(VaultApiTextLength(wide.get()) * sizeof(char16_t));
}

void VaultTextSetting::Release(bool wipe) {
  if (wipe && local) WipeMemory(local.get(), strlen(local.get()));
  if (wipe && wide) WipeMemory(wide.get(), WideBytes());
  local.reset();
  wide.reset();
}

VaultObject::VaultObject() {
  InitFields();
  VaultEngineInit();
}

VaultObject::~VaultObject() {
  ReleaseFields();
  // A stream deleted later must not reach this object.
  PlatMutexGuard guard(&VaultStreamLock);
  for (VaultStreamEntry* stream : streams_) stream->ForgetVault();
  streams_.clear();
}

void VaultObject::InitFields() {
  close_argument_ = 0;
  auto_compact_percent_ = 25;
  page_size_ = 4096;
  page_cache_size_ = 0;
  path_separator_ = '\\';
  buffered_io_ = 1;
  allow_move_streams_ = 1;
  buffer_queue_.reset(new (std::nothrow) DeferredFreeQueue());
}

void VaultObject::ReleaseFields() {
  if (IsOpen()) CloseVault();
  file_name_.Release(false);
  creator_.Release(false);
  file_password_.Release(true);
  new_file_password_.Release(true);
  password_.Release(true);
  buffer_queue_.reset();
}

int VaultObject::Reset() {
  if (ComponentCore::Reset() == 0) return 0;
  open_mode_in_effect_.store(-1, std::memory_order_release);
  close_argument_ = 1;
  auto_compact_percent_ = 25;
  auto_compact_delay_ = 0;
  use_storage_hooks_ = 0;
  open_mode_flag_ = 0;
  default_file_compression_ = 0;
  default_file_compression_level_ = 0;
  file_name_.Release(false);
  default_file_encryption_ = 0;
  file_password_.Release(true);
  new_file_password_.Release(true);
  creator_.Release(false);
  SetCreator("Tarv Vault");
  max_non_paged_name_length_ = 0;
  minimum_size_ = 0;
  maximum_size_ = 0;
  page_size_ = 4096;
  part_size_ = 0;
  page_cache_size_ = kDefaultPageCacheBytes;
  path_separator_ = '\\';
  read_only_ = 0;
  context_option_ = 0;
  buffered_io_ = 1;
  allow_move_streams_ = 0;
  encryption_mode_ = 0;
  password_.Release(true);
  user_value_ = 0;
  thread_notify_ = nullptr;
  return 1;
}

int VaultObject::RequireOpen() {
  MutexLock lock(calls_mutex_);
  return IsOpen() && !closing_ ? 0 : kVaultNotOpen;
}

int VaultObject::RequireClosed() {
  return IsOpen() ? kVaultIsOpen : 0;
}

int VaultObject::SetVaultError(int code) {
  SetLastErrorCode(code);
  OwnedText text = VaultErrorText(code);
  SetLastError(text ? text.get() : "");
  return code;
}

namespace {

OwnedText CopyOf(const char* text) {
  size_t bytes = strlen(text) + 1;
  OwnedText copy(static_cast<char*>(malloc(bytes)));
  if (copy) memcpy(copy.get(), text, bytes);
  return copy;
}

}  // namespace

int VaultObject::StoreText(VaultTextSetting& slot, const char* text, bool wipe) {
  const char* stored = slot.local ? slot.local.get() : nullptr;
  if (text == stored || (text && stored && strcmp(text, stored) == 0)) return 0;
  slot.Release(wipe);
  if (!text || !*text) return 0;
  OwnedText copy = CopyOf(text);
  if (!copy) return 12;  // ENOMEM
  char16_t* wide = nullptr;
  int result = VaultApiTextFromLocale(copy.get(), &wide, nullptr, 1);
  if (result != 0) {
    VaultTextSetting dropped{std::move(copy), nullptr};
    dropped.Release(wipe);
    return result;
  }
  slot.local = std::move(copy);
  slot.wide.reset(wide);
  return 0;
}

int VaultObject::RegisterStream(VaultStreamEntry* stream) {
  PlatMutexGuard guard(&VaultStreamLock);
  try {
    streams_.push_back(stream);
  } catch (const std::bad_alloc&) {
    return 12;  // ENOMEM
  }
  return 0;
}

void VaultObject::UnregisterStream(VaultStreamEntry* stream) {
  PlatMutexGuard guard(&VaultStreamLock);
  for (size_t i = 0; i < streams_.size(); ++i) {
    if (streams_[i] != stream) continue;
    streams_.erase(streams_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

int VaultObject::CountStreams() {
  PlatMutexGuard guard(&VaultStreamLock);
  return static_cast<int>(streams_.size());
}

thread_local VaultCall* VaultCall::innermost_ = nullptr;

VaultCall::VaultCall(VaultObject& vault) : vault_(vault) {
  MutexLock lock(vault_.calls_mutex_);
  if (!vault_.IsOpen() || vault_.closing_) return;
  ++vault_.calls_;
  context_ = vault_.GetContext();
  outer_ = innermost_;
  innermost_ = this;
}

VaultCall::~VaultCall() {
  if (!context_) return;
  innermost_ = outer_;
  MutexLock lock(vault_.calls_mutex_);
  if (--vault_.calls_ == 0) vault_.calls_done_.notify_all();
}

bool VaultCall::IsInsideCall(const VaultObject& vault) {
  for (const VaultCall* call = innermost_; call; call = call->outer_)
    if (&call->vault_ == &vault) return true;
  return false;
}

}  // namespace corvenna
