// VaultObject's searches: find first (by mask or by query), next and close
// over the object's search table, and the getters of the entry found.
#include "vault/api/vault_object.h"
#include "vault/api/vault_object_call.h"
#include "vault/api/vault_wide_text.h"
#include "vault/objects/dir_find.h"

namespace corvenna {

namespace {

// A caller's 0 asks for name, full path, attributes, sizes, times and link
// target; the getters hand out the locale copies, so those always come.
uint32_t SearchRequest(int requestBits) {
  uint32_t request = requestBits != 0 ? static_cast<uint32_t>(requestBits)
                                      : kFindName | kFindFullPath | kFindAttributes | kFindSizes |
                                            kFindTimes | kFindLinkTarget;
  return request | kFindLocaleTexts;
}

bool NothingFound(int result) {
  return result == kVaultNoMoreFiles || result == ENOENT;
}

const char* LocaleText(const char* text) {
  return text != nullptr ? text : "";
}

// The record pinned for one call; unpinned when it goes.
class PinnedSearch {
 public:
  PinnedSearch(VaultSearchTable& table, int64_t handle)
      : table_(table), handle_(handle), record_(table.Pin(handle)) {}
  ~PinnedSearch() {
    if (record_ != nullptr) table_.Unpin(handle_);
  }
  PinnedSearch(const PinnedSearch&) = delete;
  PinnedSearch& operator=(const PinnedSearch&) = delete;
  FindData* record() const { return record_; }

 private:
  VaultSearchTable& table_;
  int64_t handle_;
  FindData* record_;
};

int CloseRecord(void* context, FindData* record) {
  return VaultApiFindClose(static_cast<VaultContext*>(context), record);
}

}  // namespace

template <typename Start>
int VaultObject::StartSearch(int64_t& handle, Start&& start) {
  handle = -1;
  return OnOpenVault([&](VaultContext* context) -> int {
    int64_t taken = -1;
    FindData* record = nullptr;
    if (int result = searches_.Take(taken, record)) return result;
    int result = start(context, record);
    searches_.Unpin(taken);
    if (result != 0) {
      searches_.Free(taken, nullptr, nullptr);
      return NothingFound(result) ? 0 : result;
    }
    handle = taken;
    return 0;
  });
}

int VaultObject::FindFirst(const char* pattern, int attributeMask, int requestBits,
                           int64_t& handle) {
  WideText wide;
  return StartSearch(handle, [&](VaultContext* context, FindData* record) -> int {
    if (int result = wide.Convert(pattern)) return result;
    return VaultApiFindFirst(context, wide.get(), static_cast<uint32_t>(attributeMask),
                             SearchRequest(requestBits), record);
  });
}

int VaultObject::FindByQuery(const char* directory, const char* query, int requestBits,
                             int64_t& handle) {
  WideText wide_directory;
  WideText wide_query;
  return StartSearch(handle, [&](VaultContext* context, FindData* record) -> int {
    if (int result = wide_directory.Convert(directory)) return result;
    if (int result = wide_query.Convert(query)) return result;
    return VaultApiFindFirstQuery(context, wide_directory.get(), wide_query.get(),
                                  SearchRequest(requestBits), record);
  });
}

template <typename Read>
int VaultObject::OnSearch(int64_t handle, Read&& read) {
  return OnOpenVault([&](VaultContext* context) -> int {
    PinnedSearch pinned(searches_, handle);
    if (pinned.record() == nullptr) return EBADF;
    return read(context, pinned.record());
  });
}

int VaultObject::FindNext(int64_t handle, int& found) {
  found = 0;
  return OnSearch(handle, [&](VaultContext* context, FindData* record) -> int {
    // A search that has ended, or found its one entry, keeps no engine
    // handle: its next step is the end.
    if (record->cursor == nullptr) return 0;
    int result = VaultApiFindNext(context, record);
    if (result == 0) found = 1;
    return NothingFound(result) ? 0 : result;
  });
}

int VaultObject::FindClose(int64_t handle) {
  return OnOpenVault(
      [&](VaultContext* context) -> int { return searches_.Free(handle, CloseRecord, context); });
}

int VaultObject::GetFoundAttributes(int64_t handle, uint32_t& attributes) {
  return OnSearch(handle, [&](VaultContext*, FindData* record) -> int {
    attributes = record->attributes;
    return 0;
  });
}

int VaultObject::GetFoundCreationTime(int64_t handle, int64_t& ticks) {
  return OnSearch(handle, [&](VaultContext*, FindData* record) -> int {
    ticks = static_cast<int64_t>(record->creation);
    return 0;
  });
}

int VaultObject::GetFoundModificationTime(int64_t handle, int64_t& ticks) {
  return OnSearch(handle, [&](VaultContext*, FindData* record) -> int {
    ticks = static_cast<int64_t>(record->modification);
    return 0;
  });
}

int VaultObject::GetFoundLastAccessTime(int64_t handle, int64_t& ticks) {
  return OnSearch(handle, [&](VaultContext*, FindData* record) -> int {
    ticks = static_cast<int64_t>(record->last_access);
    return 0;
  });
}

int VaultObject::GetFoundSize(int64_t handle, int64_t& size) {
  return OnSearch(handle, [&](VaultContext*, FindData* record) -> int {
    size = static_cast<int64_t>(record->logical_size);
    return 0;
  });
}

int VaultObject::GetFoundStorageUsed(int64_t handle, int64_t& bytes) {
  return OnSearch(handle, [&](VaultContext*, FindData* record) -> int {
    bytes = static_cast<int64_t>(record->storage_used);
    return 0;
  });
}

int VaultObject::GetFoundName(int64_t handle, const char*& name) {
  return OnSearch(handle, [&](VaultContext*, FindData* record) -> int {
    name = LocaleText(record->name_locale);
    return 0;
  });
}

int VaultObject::GetFoundFullPath(int64_t handle, const char*& path) {
  return OnSearch(handle, [&](VaultContext*, FindData* record) -> int {
    path = LocaleText(record->full_path_locale);
    return 0;
  });
}

int VaultObject::GetFoundLinkTarget(int64_t handle, const char*& target) {
  return OnSearch(handle, [&](VaultContext*, FindData* record) -> int {
    target = LocaleText(record->link_target_locale);
    return 0;
  });
}

int VaultObject::GetFoundInfo(int64_t handle, const char** name, const char** fullPath,
                              uint32_t* attributes, int64_t* size, int64_t* creation,
                              int64_t* modification, int64_t* lastAccess, const char** linkTarget,
                              int64_t* storageUsed) {
  return OnSearch(handle, [&](VaultContext*, FindData* record) -> int {
    if (name != nullptr) *name = LocaleText(record->name_locale);
    if (fullPath != nullptr) *fullPath = LocaleText(record->full_path_locale);
    if (attributes != nullptr) *attributes = record->attributes;
    if (size != nullptr) *size = static_cast<int64_t>(record->logical_size);
    if (creation != nullptr) *creation = static_cast<int64_t>(record->creation);
    if (modification != nullptr) *modification = static_cast<int64_t>(record->modification);
    if (lastAccess != nullptr) *lastAccess = static_cast<int64_t>(record->last_access);
    if (linkTarget != nullptr) *linkTarget = LocaleText(record->link_target_locale);
    if (storageUsed != nullptr) *storageUsed = static_cast<int64_t>(record->storage_used);
    return 0;
  });
}

}  // namespace corvenna
