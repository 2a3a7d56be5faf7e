#include "vault/api/vault_transfer.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <string>

#include "vault/api/vault_files.h"
#include "vault/api/vault_find.h"
#include "vault/api/vault_namespace.h"
#include "vault/objects/file_handle.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/no_throw.h"
#include "vault/storage/plat_file.h"
#include "vault/storage/vault_path.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kMaxCopyBuffer = 0x1000000;
constexpr uint32_t kPagePayloadOverhead = 32;
constexpr uint64_t kProgressLimit = 0x7FFFFFFF;
constexpr int kProgressCanStop = -1;
constexpr uint32_t kHookAttributeBits = kAttrSystemBits;
constexpr uint32_t kHookPermissionBits = 0777;
constexpr uint32_t kHostModeBits = 07777;
constexpr uint32_t kListingRequest = kFindName | kFindAttributes | kFindSizes | kFindTimes;

// One entry of the tree; the root (the start directory) has an empty name.
struct CopyItem {
  uint32_t attributes = kAttrDirectory;
  uint32_t permissions = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  FileTicks modified = 0;
  uint64_t size = 0;
  const CopyItem* parent = nullptr;
  bool skipped = false;  // by the caller's decision: its subtree goes too
  std::u16string name;
  std::u16string relative;  // the names below the root, joined with '/'
};

bool IsDirectory(const CopyItem& item) {
  return (item.attributes & kAttrDirectory) != 0;
}

bool IsSeparatorOf(char16_t unit, char16_t separator) {
  return unit == u'/' || unit == u'\\' || unit == separator;
}

std::u16string WithoutTrailingSeparators(const char16_t* path, char16_t separator) {
  std::u16string text = path;
  while (text.size() > 1 && IsSeparatorOf(text.back(), separator)) text.pop_back();
  return text;
}

std::u16string Join(const std::u16string& base, const std::u16string& relative) {
  if (relative.empty()) return base;
  if (base.empty() || base.back() == u'/') return base + relative;
  return base + u'/' + relative;
}

// A host name becomes a vault name only when the vault reads it as that one
// name: a backslash or the separator would split it, ':' name a stream.
bool HostNamePasses(const std::u16string& name, char16_t separator) {
  return name.find_first_of(std::u16string{u'\\', u':', u'/', separator}) == std::u16string::npos;
}

// A vault name read from storage becomes one host name only when it is no
// path of its own: only a damaged or crafted vault holds one that is not.
bool VaultNamePasses(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(std::u16string{u'/', u'\\', u'\0'}) == std::u16string::npos;
}

uint32_t CopyBufferBytes(uint32_t page_size) {
  uint32_t payload = page_size - kPagePayloadOverhead;
  return kMaxCopyBuffer / payload * payload;
}

// The state both operations share: the queue, the copy buffer, progress and
// the caller's hooks.
class Transfer {
 public:
  // The roots come without trailing separators.
  Transfer(VaultContext* context, const TransferRequest& request, std::u16string source_root,
           std::u16string target_root)
      : context_(context),
        request_(request),
        source_root_(std::move(source_root)),
        target_root_(std::move(target_root)),
        mask_(request.mask != nullptr ? request.mask : u"*") {
    queue_.emplace_back();
  }

  int AllocateBuffer() {
    buffer_bytes_ = CopyBufferBytes(context_->page_size);
    buffer_.reset(new (std::nothrow) uint8_t[buffer_bytes_]);
    return buffer_ != nullptr ? kVaultOk : kVaultOutOfMemory;
  }

  // Directories to list: the root, and with all depths every directory.
  bool ShouldScan(size_t index) const {
    return IsDirectory(queue_[index]) && (index == 0 || (request_.flags & kCopyAllDepths) != 0);
  }
  bool CollectsDirectories() const {
    return (request_.flags & (kCopyAllDepths | kCopySubdirectories)) != 0;
  }
  bool MaskMatches(const std::u16string& name) const {
    return PathMatchWildcard(name.c_str(), mask_.c_str(), context_->name_case_mode != 0);
  }

  void Queue(const CopyItem& parent, CopyItem item) {
    item.parent = &parent;
    item.relative = parent.relative.empty() ? item.name : parent.relative + u'/' + item.name;
    if (!IsDirectory(item)) total_ += item.size;
    queue_.push_back(std::move(item));
  }

  // Whether an existing target file gives way to the source.
  bool Replaces(const CopyItem& item, FileTicks target_modified) const {
    uint32_t rule = request_.flags & kCopyExistingBits;
    if (rule == kCopyKeepExisting) return false;
    return rule != kCopyIfNewer || item.modified > target_modified;
  }

  // The caller's item hook, with the bits it may not change kept.
  int BeforeItem(CopyItem* item, const std::u16string& source, const std::u16string& target,
                 bool exists) {
    if ((request_.flags & kCopyCallItemHook) == 0 || context_->copy_item_hook == nullptr)
      return kVaultOk;
    uint32_t attributes = item->attributes;
    uint32_t permissions = item->permissions;
    uint8_t skip = 0;
    int result = context_->copy_item_hook(context_->copy_user_data, source.c_str(), target.c_str(),
                                          &attributes, &permissions, item->uid, item->gid,
                                          item->modified, item->size, exists ? 1 : 0, &skip);
    item->attributes = (attributes & ~kHookAttributeBits) | (item->attributes & kHookAttributeBits);
    item->permissions =
        (permissions & ~kHookPermissionBits) | (item->permissions & kHookPermissionBits);
    item->skipped = skip != 0;
    return result;
  }

  int AfterItem(const CopyItem& item, const std::u16string& source, const std::u16string& target,
                int outcome) {
    if (stop_ == 0) Progress(kCopyProgress, source);
    if (context_->copy_done_hook == nullptr) return outcome;
    int result = context_->copy_done_hook(context_->copy_user_data, source.c_str(), target.c_str(),
                                          outcome, item.attributes, item.size, 0);
    return outcome != kVaultOk ? outcome : result;
  }

  void Progress(int operation, const std::u16string& item) {
    if (request_.progress == nullptr) return;
    unsigned shift = 0;
    while ((total_ >> shift) >= kProgressLimit) ++shift;
    request_.progress(request_.progress_data, operation, item.c_str(), done_ >> shift,
                      total_ >> shift, kProgressCanStop, &stop_);
  }

  // Bytes of the next piece of a file of size bytes copied up to offset.
  uint32_t PieceBytes(uint64_t size, uint64_t offset) const {
    return static_cast<uint32_t>(std::min<uint64_t>(buffer_bytes_, size - offset));
  }
  void PieceDone(int operation, const std::u16string& source, uint32_t bytes) {
    done_ += bytes;
    Progress(operation, source);
  }

  // Scans each queued directory the depth flags reach; a scan adds the
  // directories it finds to the queue.
  template <typename ScanStep>
  int Collect(ScanStep scan) {
    for (size_t index = 0; index < queue_.size(); ++index) {
      if (!ShouldScan(index)) continue;
      int result = scan(queue_[index]);
      if (result != kVaultOk) return result;
    }
    return kVaultOk;
  }

  // Runs step on every item after the root until one fails or a stop.
  template <typename Step>
  int ForEachItem(Step step) {
    for (size_t index = 1; index < queue_.size(); ++index) {
      CopyItem& item = queue_[index];
      if (item.parent->skipped) {
        item.skipped = true;
        continue;
      }
      int result = step(&item);
      if (result != kVaultOk) return result;
      if (stop_ != 0) return kVaultInterrupted;
    }
    return kVaultOk;
  }

  VaultContext* context_;
  const TransferRequest& request_;
  std::u16string source_root_;
  std::u16string target_root_;
  std::u16string mask_;
  // A deque: items keep their addresses while the queue grows.
  std::deque<CopyItem> queue_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t buffer_bytes_ = 0;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  uint8_t stop_ = 0;
};

// Keeps the first error.
void KeepFirst(int* result, int next) {
  if (*result == kVaultOk) *result = next;
}

// --- Import ---------------------------------------------------------------

class Import : public Transfer {
 public:
  using Transfer::Transfer;

  int Run() {
    int result = Collect([this](const CopyItem& directory) { return Scan(directory); });
    if (result == kVaultOk) result = AllocateBuffer();
    if (result == kVaultOk) result = MakeTargetRoot();
    if (result == kVaultOk) result = ForEachItem([this](CopyItem* item) { return Copy(item); });
    return result;
  }

 private:
  int Scan(const CopyItem& directory) {
    std::u16string pattern = Join(source_root_, directory.relative) + u"/*";
    PlatFindHandle* listing = nullptr;
    int result = PlatFindOpen(pattern.c_str(), &listing);
    while (result == kVaultOk) {
      const char16_t* name = nullptr;
      CopyItem item;
      uint32_t found = 0;
      result = PlatFindNext(listing, &name, &found, &item.permissions, &item.uid, &item.gid,
                            &item.modified, &item.size);
      if (result != kVaultOk || name == nullptr) break;
      // The listing stays open: a failed allocation must not leave it.
      result = NoThrow([&] {
        item.name = name;
        return Consider(directory, found, std::move(item));
      });
    }
    KeepFirst(&result, PlatFindClose(&listing));
    return result;
  }

  // Files that match the mask and, when asked for, directories; a link or
  // any other entry is skipped.
  int Consider(const CopyItem& directory, uint32_t found, CopyItem item) {
    bool file = (found & kPlatFindFile) != 0;
    bool wanted =
        file ? MaskMatches(item.name) : (found & kPlatFindDirectory) != 0 && CollectsDirectories();
    if (!wanted) return kVaultOk;
    if (!HostNamePasses(item.name, context_->separator)) return kVaultInvalidFileName;
    item.attributes = (file ? kAttrFile : kAttrDirectory) | (found & kPlatFindReadOnly);
    Queue(directory, std::move(item));
    return kVaultOk;
  }

  int MakeTargetRoot() {
    bool vault_root = target_root_.empty() || (target_root_.size() == 1 &&
                                               IsSeparatorOf(target_root_[0], context_->separator));
    if (vault_root) return kVaultOk;
    return VaultCreateDirectories(context_, target_root_.c_str(), kAttrDirectory, 0, 0, 0);
  }

  int Copy(CopyItem* item) {
    std::u16string source = Join(source_root_, item->relative);
    std::u16string target = Join(target_root_, item->relative);
    int result = IsDirectory(*item) ? CopyDirectory(item, source, target)
                                    : CopyFileItem(item, source, target);
    return AfterItem(*item, source, target, result);
  }

  int CopyDirectory(CopyItem* item, const std::u16string& source, const std::u16string& target) {
    uint8_t exists = 0;
    int result = VaultFileExists(context_, target.c_str(), 0, 0, nullptr, &exists);
    if (result == kVaultOk) result = BeforeItem(item, source, target, exists != 0);
    if (result != kVaultOk || item->skipped) return result;
    return VaultCreateDirectories(context_, target.c_str(), item->attributes, item->permissions,
                                  item->uid, item->gid);
  }

  int CopyFileItem(CopyItem* item, const std::u16string& source, const std::u16string& target) {
    uint8_t exists = 0;
    int result = VaultFileExists(context_, target.c_str(), 0, 0, nullptr, &exists);
    if (result == kVaultOk && exists != 0) result = DecideOnExisting(item, target);
    if (result == kVaultOk && !item->skipped) result = BeforeItem(item, source, target, exists);
    if (result != kVaultOk || item->skipped) return result;
    return CopyData(*item, source, target);
  }

  int DecideOnExisting(CopyItem* item, const std::u16string& target) {
    FindData data{};
    int result = VaultGetFileInfo(context_, target.c_str(), kFindTimes, 0, &data);
    if (result == kVaultOk) item->skipped = !Replaces(*item, data.modification);
    FindDataClear(&data);
    return result;
  }

  int CopyData(const CopyItem& item, const std::u16string& source, const std::u16string& target) {
    PlatFileHandle host = 0;
    uint64_t size = 0;
    int result = PlatFileOpenRegular(source.c_str(), &host);
    if (result == kVaultOk) result = PlatFileGetSize(host, &size);
    FileHandle* handle = nullptr;
    if (result == kVaultOk) result = CreateTarget(item, target, &handle);
    if (result == kVaultOk) result = Pieces(host, handle, size, source);
    if (handle != nullptr) KeepFirst(&result, FileHandleCloseAndFree(handle));
    KeepFirst(&result, PlatFileClose(&host));
    if (result != kVaultOk && handle != nullptr) VaultDeleteFile(context_, target.c_str());
    return result;
  }

  int CreateTarget(const CopyItem& item, const std::u16string& target, FileHandle** handle) {
    FileCreateRequest create;
    create.access.can_write = 1;
    create.access.deny_write = 1;
    create.overwrite = 1;
    create.attributes = item.attributes;
    create.permissions = item.permissions;
    create.uid = item.uid;
    create.gid = item.gid;
    create.encryption = request_.encryption;
    create.password = request_.password;
    create.password_length = request_.password_length;
    create.compression = request_.compression;
    create.level = request_.level;
    create.blocks_per_cluster = request_.blocks_per_cluster;
    return VaultCreateFile(context_, target.c_str(), create, handle);
  }

  int Pieces(PlatFileHandle host, FileHandle* handle, uint64_t size, const std::u16string& source) {
    for (uint64_t offset = 0; offset < size;) {
      if (stop_ != 0) return kVaultInterrupted;
      uint32_t bytes = PieceBytes(size, offset);
      int result = PlatFileRead(host, offset, buffer_.get(), bytes);
      uint32_t written = 0;
      if (result == kVaultOk) result = StreamWrite(handle, buffer_.get(), bytes, &written);
      if (result == kVaultOk && written != bytes) result = kVaultFull;
      if (result != kVaultOk) return result;
      offset += bytes;
      PieceDone(kCopyProgress, source, bytes);
    }
    return stop_ != 0 ? kVaultInterrupted : kVaultOk;
  }
};

// --- Export ---------------------------------------------------------------

// A host directory's descriptor, owned.
class HostDirectory {
 public:
  HostDirectory() = default;
  ~HostDirectory() { PlatFileClose(&handle_); }
  HostDirectory(const HostDirectory&) = delete;
  HostDirectory& operator=(const HostDirectory&) = delete;

  PlatFileHandle* slot() { return &handle_; }
  PlatFileHandle get() const { return handle_; }
  void Close() { PlatFileClose(&handle_); }

 private:
  PlatFileHandle handle_ = 0;
};

class Export : public Transfer {
 public:
  using Transfer::Transfer;

  int Run() {
    int result = Collect([this](const CopyItem& directory) { return Scan(directory); });
    if (result == kVaultOk) result = AllocateBuffer();
    if (result == kVaultOk) result = OpenTargetRoot();
    if (result == kVaultOk) result = ForEachItem([this](CopyItem* item) { return Copy(item); });
    return result;
  }

 private:
  int Scan(const CopyItem& directory) {
    std::u16string pattern = Join(source_root_, directory.relative) + u"/*";
    FindData data{};
    int result = VaultFindFirst(context_, pattern.c_str(), kFindAnyObject, kListingRequest, &data);
    while (result == kVaultOk) {
      result = NoThrow([&] { return Consider(directory, data); });
      if (result == kVaultOk) result = VaultFindNext(context_, &data);
    }
    if (result == kVaultNoMoreFiles) result = kVaultOk;
    KeepFirst(&result, VaultFindClose(context_, &data));
    return result;
  }

  // Files that match the mask and, when asked for, directories; links and
  // streams are skipped.
  int Consider(const CopyItem& directory, const FindData& data) {
    uint32_t attributes = data.attributes;
    bool file = (attributes & (kAttrDirectory | kAttrLink | kAttrStream)) == 0 &&
                (attributes & kAttrFile) != 0;
    CopyItem item;
    item.name.assign(data.name, data.name_length);
    bool wanted =
        file ? MaskMatches(item.name) : (attributes & kAttrDirectory) != 0 && CollectsDirectories();
    if (!wanted) return kVaultOk;
    if (!VaultNamePasses(item.name)) return kVaultInvalidFileName;
    item.attributes = attributes;
    item.permissions = data.permissions;
    item.uid = data.uid;
    item.gid = data.gid;
    item.modified = data.modification;
    item.size = data.logical_size;
    Queue(directory, std::move(item));
    return kVaultOk;
  }

  int OpenTargetRoot() {
    int result = PlatDirCreatePath(target_root_.c_str(), 0777, 0, 0);
    if (result == kVaultOk) result = PlatDirOpen(target_root_.c_str(), root_.slot());
    return result;
  }

  int Copy(CopyItem* item) {
    std::u16string source = Join(source_root_, item->relative);
    std::u16string target = Join(target_root_, item->relative);
    PlatFileHandle parent = 0;
    int result = ParentDescriptor(*item, &parent);
    if (result == kVaultOk) {
      result = IsDirectory(*item) ? CopyDirectory(item, parent, source, target)
                                  : CopyFileItem(item, parent, source, target);
    }
    return AfterItem(*item, source, target, result);
  }

  // The open directory holding the item: reached again from the root by
  // descriptors, one name at a time, when it is not the one last used.
  int ParentDescriptor(const CopyItem& item, PlatFileHandle* parent) {
    if (item.parent == &queue_.front()) {
      *parent = root_.get();
      return kVaultOk;
    }
    if (cached_ != item.parent) {
      cached_ = nullptr;
      cached_directory_.Close();
      int result = OpenBelowRoot(*item.parent, cached_directory_.slot());
      if (result != kVaultOk) return result;
      cached_ = item.parent;
    }
    *parent = cached_directory_.get();
    return kVaultOk;
  }

  int OpenBelowRoot(const CopyItem& directory, PlatFileHandle* opened) {
    std::deque<const CopyItem*> chain;
    for (const CopyItem* at = &directory; at->parent != nullptr; at = at->parent)
      chain.push_front(at);
    PlatFileHandle at = root_.get();
    HostDirectory held;
    for (const CopyItem* step : chain) {
      HostDirectory next;
      int result = PlatDirCreateAt(at, step->name.c_str(), step->permissions & kHostModeBits, 0, 0,
                                   next.slot());
      if (result != kVaultOk) return result;
      held.Close();
      std::swap(*held.slot(), *next.slot());
      at = held.get();
    }
    std::swap(*opened, *held.slot());
    return kVaultOk;
  }

  int CopyDirectory(CopyItem* item, PlatFileHandle parent, const std::u16string& source,
                    const std::u16string& target) {
    uint32_t mode = 0;
    FileTicks modified = 0;
    int result = PlatEntryStatAt(parent, item->name.c_str(), &mode, &modified);
    if (result == kVaultOk) result = BeforeItem(item, source, target, mode != 0);
    if (result != kVaultOk || item->skipped) return result;
    HostDirectory made;
    return PlatDirCreateAt(parent, item->name.c_str(), item->permissions & kHostModeBits, item->uid,
                           item->gid, made.slot());
  }

  int CopyFileItem(CopyItem* item, PlatFileHandle parent, const std::u16string& source,
                   const std::u16string& target) {
    uint32_t mode = 0;
    FileTicks modified = 0;
    int result = PlatEntryStatAt(parent, item->name.c_str(), &mode, &modified);
    bool exists = mode != 0;
    // A link in the way counts as an existing file: kept, or refused below.
    if (result == kVaultOk && exists) item->skipped = !Replaces(*item, modified);
    if (result == kVaultOk && !item->skipped) result = BeforeItem(item, source, target, exists);
    if (result != kVaultOk || item->skipped) return result;
    return CopyData(*item, parent, source, exists);
  }

  int CopyData(const CopyItem& item, PlatFileHandle parent, const std::u16string& source,
               bool exists) {
    FileHandle* handle = nullptr;
    HandleAccess access;
    access.can_read = 1;
    access.deny_write = 1;
    int result = VaultOpenFile(context_, source.c_str(), access, request_.password,
                               request_.password_length, 0, &handle);
    uint64_t size = 0;
    if (result == kVaultOk) result = StreamGetSize(handle, &size);
    PlatFileHandle host = 0;
    if (result == kVaultOk) result = PlatFileCreateAt(parent, item.name.c_str(), exists, &host);
    bool created = result == kVaultOk;
    if (result == kVaultOk) result = Pieces(handle, host, size, source);
    KeepFirst(&result, PlatFileClose(&host));
    if (handle != nullptr) KeepFirst(&result, FileHandleCloseAndFree(handle));
    if (result != kVaultOk && created) PlatFileDeleteAt(parent, item.name.c_str());
    return result;
  }

  int Pieces(FileHandle* handle, PlatFileHandle host, uint64_t size, const std::u16string& source) {
    for (uint64_t offset = 0; offset < size;) {
      if (stop_ != 0) return kVaultInterrupted;
      uint32_t bytes = PieceBytes(size, offset);
      uint32_t got = 0;
      int result = StreamRead(handle, buffer_.get(), bytes, &got);
      if (result == kVaultOk && got != bytes) result = kVaultSeekBeyondEof;
      if (result == kVaultOk) result = PlatFileWrite(host, offset, buffer_.get(), bytes);
      if (result != kVaultOk) return result;
      offset += bytes;
      PieceDone(kCopyExportData, source, bytes);
    }
    return stop_ != 0 ? kVaultInterrupted : kVaultOk;
  }

  HostDirectory root_;
  HostDirectory cached_directory_;
  const CopyItem* cached_ = nullptr;
};

}  // namespace

int VaultImportHostTree(VaultContext* context, const char16_t* host_directory,
                        const char16_t* vault_directory, const TransferRequest& request) {
  if (host_directory == nullptr || vault_directory == nullptr) return kVaultInvalidParameter;
  Import import(context, request, WithoutTrailingSeparators(host_directory, u'/'),
                WithoutTrailingSeparators(vault_directory, context->separator));
  return import.Run();
}

int VaultExportHostTree(VaultContext* context, const char16_t* vault_directory,
                        const char16_t* host_directory, const TransferRequest& request) {
  if (host_directory == nullptr || vault_directory == nullptr) return kVaultInvalidParameter;
  Export exporter(context, request, WithoutTrailingSeparators(vault_directory, context->separator),
                  WithoutTrailingSeparators(host_directory, u'/'));
  return exporter.Run();
}

}  // namespace corvenna
