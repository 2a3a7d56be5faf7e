// Opening and closing a cache: the checks of the settings, the storage
// vault <location>/<name> with its root tags, the table of cached files
// loaded from it, and the close that saves every file's blocks.
//
// A storage file is never removed because it could not be identified or
// opened; one that opens but carries wrong root tags is created anew only
// when nothing in it exists nowhere else (no changed block, no zeroized
// range, no local file).
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/cache_maps.h"
#include "cache/engine/file_writer.h"
#include "foundation/base/fatal.h"
#include "foundation/base/result_codes.h"
#include "vault/api/vault_wide_text.h"
#include "vault/storage/plat_file.h"

namespace corvenna {

namespace {

constexpr int kVaultInvalidPassword = -16;
constexpr int kVaultOpenExisting = 2;
constexpr int kVaultCreateOver = 1;
constexpr int kVaultEncryptionXts = 2;
constexpr unsigned kLocationMode = 0755;
constexpr const char* kRootObject = "\\";

bool HasKey(int encrypt, const char* key) {
  return encrypt != 0 && key != nullptr && *key != 0;
}

void KeepFirst(int& first, int result) {
  if (first == 0) first = result;
}

// 0 when the host path exists or not (exists tells), else its error.
int HostPathExists(const char16_t* path, bool& exists) {
  uint8_t flag = 0;
  int result = PlatFileExists(path, &flag);
  exists = flag != 0;
  return result;
}

}  // namespace

// ---- Open ----

int CacheObject::Open(int encrypt, const char* key, int caseSensitive) {
  Write(kInformation, "Opening");
  if (IsOpen()) {
    Write(kWarning, "Cache is already open");
    return 0;
  }
  int result = CheckOpenSettings();
  if (result == 0 && HasKey(encrypt, key) && store_data_in_files_ != 0) {
    // Host data files are plain: a key would protect only the tags.
    Write(kFailure, "Cache encryption is not available when data is stored in files");
    result = kCacheInternalInvalidContext;
  }
  if (result == 0) flush_scheduler_ = std::make_unique<FlushScheduler>();
  LiteString path;
  if (result == 0) result = GetStorageFileName(path, 1);
  if (result == 0) result = OpenStorage(path.CStr(), encrypt, key);
  if (result == 0) result = LoadStoredFiles(caseSensitive);
  if (result == 0) result = StartControlTask();
  if (result != 0) {
    // Nothing half-open stays behind: a later Open starts afresh.
    CloseAllFiles(0, 0);
    flush_scheduler_.reset();
    CloseStorage();
    return result;
  }
  Write(kInformation, "Ready");
  WriteFormat(kInformation, "Read block size: %d", read_block_size_);
  WriteFormat(kInformation, "Write block size: %d", write_block_size_);
  is_open_.store(1);
  return 0;
}

int CacheObject::CheckOpenSettings() {
  if (name_.IsEmpty()) {
    Write(kFailure, "Cache name is required");
    return kCacheInternalPropertyNotSet;
  }
  if (location_.IsEmpty()) {
    Write(kFailure, "Cache location is required");
    return kCacheInternalPropertyNotSet;
  }
  LogCapabilities();
  const int r = reading_capabilities_;
  const int w = writing_capabilities_;
  if (cache_mode_ == 2 && ((r & 0x808) != 0x808 || (w & 0x2808) != 0x2808)) {
    Write(kFailure, "Invalid reading or writing capabilities for cache passthrough mode");
    return kCacheInternalUnsupportedCapabilities;
  }
  if (serialization_mode_ == 4 && max_reader_threads_per_file_ < 1) {
    Write(kFailure, "Invalid max reader threads per file value");
    return kCacheInternalUnsupportedCapabilities;
  }
  if (serialization_mode_ == 4 && ((r & 0x8) == 0 || (r & 0x100) != 0)) {
    Write(kFailure,
          "Invalid reading capabilities for 'Per-file, reading concurrent' serialization mode");
    return kCacheInternalUnsupportedCapabilities;
  }
  return 0;
}

void CacheObject::LogCapabilities() {
  WriteFormat(kDetail, "Reading capabilities: %x, read block size: %d", reading_capabilities_,
              read_block_size_);
  WriteFormat(kDetail, "Writing capabilities: %x, write block size: %d", writing_capabilities_,
              write_block_size_);
  WriteFormat(kDetail, "SetSize capabilities for open file: %x, for closed file: %x",
              set_size_capabilities_open_, set_size_capabilities_closed_);
}

int CacheObject::GetStorageFileName(LiteString& path, int forOpen) {
  WriteFormat(kDetail, "GetStorageFileName using the specified location '%s'", location_.CStr());
  int result = PrepareLocation(forOpen);
  if (result != 0) {
    WriteFormat(kFailure,
                "Error %d happened when trying to use %s as a base location for cache files",
                result, location_.CStr());
    return result;
  }
  path.Assign(location_.CStr());
  path.Append("/", name_.CStr());
  return 0;
}

int CacheObject::PrepareLocation(int create) {
  WideText location;
  int result = location.Convert(location_.CStr());
  bool exists = false;
  if (result == 0) result = HostPathExists(location.get(), exists);
  if (result == 0 && exists) {
    uint8_t directory = 0;
    if (PlatIsDirectory(location.get(), &directory) != 0 || directory == 0) {
      WriteFormat(kFailure,
                  "'%s' already exists and is not a directory; can't use it for cache files.",
                  location_.CStr());
      return kCacheCodeNotDirectory;
    }
  }
  if (result == 0 && !exists && create)
    result = PlatDirCreatePath(location.get(), kLocationMode, 0, 0);
  return result;
}

// ---- The storage vault ----

namespace {

// A storage file of no bytes is what a crash leaves when it comes right
// after the file was made: it holds nothing, so it is made anew.
bool IsEmptyHostFile(const char* path) {
  struct stat info;
  return ::stat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

}  // namespace

int CacheObject::OpenStorage(const char* path, int encrypt, const char* key) {
  WriteFormat(kDetail, "Opening storage: %s", path);
  int result = ConfigureVault(path, encrypt, key);
  if (result != 0) return result;
  bool recreate = true;
  if (vault_->StorageExists() && !IsEmptyHostFile(path))
    result = OpenExistingStorage(path, encrypt, recreate);
  if (result != 0 || !recreate) return result;
  return CreateStorage(path, encrypt, key);
}

int CacheObject::ConfigureVault(const char* path, int encrypt, const char* key) {
  if (vault_) CloseStorage();
  vault_ = std::make_unique<CacheVault>(this);
  return ConfigureStorageVault(*vault_, path, encrypt, key);
}

int CacheObject::ConfigureStorageVault(CacheVault& vault, const char* path, int encrypt,
                                       const char* key) {
  int result = vault.SetFileName(path);
  if (result == 0) result = vault.SetPageSize(kStoragePageSize);
  if (result == 0) result = vault.SetPathSeparator('/');
  const char* answer = nullptr;
  if (result == 0) result = vault.Config("MaxNonPagedNameLength=16", answer);
  if (result == 0) result = ApplyEncryption(vault, encrypt, key);
  return MapVaultError(result);
}

int CacheObject::ApplyEncryption(CacheVault& vault, int encrypt, const char* key) {
  key_given_ = HasKey(encrypt, key);
  if (!key_given_) return vault.SetEncryptionMode(0);
  int result = vault.SetEncryptionMode(kVaultEncryptionXts);
  return result != 0 ? result : vault.SetPassword(key);
}

int CacheObject::OpenExistingStorage(const char* path, int encrypt, bool& recreate) {
  int valid = 0;
  int result = MapVaultError(vault_->IsVaultFile(valid));
  if (result == 0 && !valid) {
    WriteFormat(kFailure, "Storage file '%s' exists but is not a valid cache vault", path);
    return kCacheInternalStorageFileFailed;
  }
  // Looked at read-only first, so that a storage that is refused or kept
  // leaves its file exactly as it was.
  bool usable = false;
  if (result == 0) result = OpenExistingVault(path, 1);
  if (result == 0) result = InspectStorage(path, encrypt, usable);
  if (vault_->IsOpen()) vault_->Close(1);
  if (result != 0) return result;
  recreate = !usable;
  if (recreate) return 0;
  result = OpenExistingVault(path, 0);
  if (result == 0) result = InspectStorage(path, encrypt, usable);
  if (result == 0 && !usable) result = kCacheInternalStorageFileFailed;
  if (result != 0 && vault_->IsOpen()) vault_->Close(1);
  return result;
}

int CacheObject::OpenExistingVault(const char* path, int readOnly) {
  vault_->SetReadOnly(readOnly);
  int result = MapVaultError(vault_->Open(kVaultOpenExisting, journaling_mode_));
  if (result == kVaultInvalidPassword) return WrongKey();
  if (result != 0)
    WriteFormat(kFailure, "Failed to open the cache storage '%s'. Error %d was reported", path,
                result);
  return result;
}

// usable: the key fits and the root tags are this cache's. Tags that do not
// fit are an error only when the storage holds unsaved data.
int CacheObject::InspectStorage(const char* path, int encrypt, bool& usable) {
  usable = false;
  int result = CheckStorageKey(encrypt);
  if (result == 0) result = CheckRootTags(usable);
  if (result == 0 && !usable) result = AllowRecreate(path);
  return result;
}

int CacheObject::WrongKey() {
  Write(kFailure, "Wrong encryption key for the cache");
  return kCacheInternalWrongEncryptionKey;
}

int CacheObject::CheckStorageKey(int encrypt) {
  int valid = 0;
  if (vault_->CheckPassword(vault_->GetPassword(), valid) != 0 || !valid) return WrongKey();
  if (encrypt != 0 && key_given_ && vault_->GetEncryptionMode() != kVaultEncryptionXts) {
    // Going on would keep the application's data in the clear.
    Write(kFailure, "Cache encryption requested, but existing storage file is not encrypted.");
    return kCacheInternalWrongEncryptionKey;
  }
  return 0;
}

int CacheObject::ReadRootTag(int tagId, int64_t& value, bool& present) {
  int found = 0;
  int result = ReadInt64Tag(kRootObject, tagId, value, found);
  present = found != 0;
  // A tag of the wrong size is a wrong tag, not a failure to read one.
  return result == kCacheInternalStorageFileFailed ? 0 : result;
}

int CacheObject::CheckRootTags(bool& usable) {
  usable = false;
  int64_t value = 0;
  bool present = false;
  Write(kDetail, "opened; getting block size");
  int result = ReadRootTag(kRootTagBlockSize, value, present);
  if (result != 0) return result;
  if (!present) {
    Write(kWarning, "Failed to get block size from the storage");
    return 0;
  }
  if (block_size_ < 1) ComputeBlockSize();
  if (value != block_size_) {
    Write(kWarning, "Invalid block size in the existing cache storage");
    return 0;
  }
  Write(kDetail, "Retrieving cache magic number");
  result = ReadRootTag(kRootTagMagic, value, present);
  if (result != 0) return result;
  if (!present) {
    Write(kWarning, "Failed to get cache magic number from the storage");
    return 0;
  }
  if (value != kCacheMagicNumber) {
    Write(kWarning, "Invalid cache magic number in the existing cache storage");
    return 0;
  }
  Write(kDetail, "Retrieving cache format version");
  value = 0;
  result = ReadRootTag(kRootTagFormatVersion, value, present);
  if (result != 0) return result;
  format_version_ = present ? value : 0;
  if (format_version_ != kCacheFormatVersion) {
    Write(kWarning, "Invalid cache format version in the existing cache storage");
    return 0;
  }
  usable = true;
  return 0;
}

int CacheObject::AllowRecreate(const char* path) {
  bool holds = true;
  if (StorageHoldsUnsavedData(holds) != 0) holds = true;
  if (!holds) return 0;
  WriteFormat(kFailure, "Storage file '%s' holds data not yet written back; it is kept", path);
  return kCacheInternalStorageFileFailed;
}

// ---- What the storage holds that exists nowhere else ----

namespace {

// A tag that cannot be read counts as set: what could not be inspected is
// held.
int TagIsSet(CacheObject& cache, const std::string& path, int tagId, bool& set) {
  int64_t value = 0;
  int found = 0;
  int result = cache.ReadInt64Tag(path.c_str(), tagId, value, found);
  set = result != 0 || (found && value != 0);
  return result;
}

int TagExists(CacheObject& cache, const std::string& path, int tagId, bool& present) {
  int64_t value = 0;
  int found = 0;
  int result = cache.ReadInt64Tag(path.c_str(), tagId, value, found);
  present = result != 0 || found;
  return result;
}

int BlockHoldsChanges(CacheObject& cache, const std::string& path, bool& holds) {
  int result = TagIsSet(cache, path, BLOCK_TAG_CHANGED, holds);
  if (result == 0 && !holds) result = TagExists(cache, path, BLOCK_TAG_CHANGING, holds);
  return result;
}

int DirectoryHoldsUnsavedData(CacheObject& cache, const std::string& directory, bool& holds) {
  int result = TagIsSet(cache, directory, FILE_TAG_LOCAL, holds);
  if (result == 0 && !holds) result = TagExists(cache, directory, FILE_TAG_ZEROIZED_START, holds);
  if (result != 0 || holds) return result;
  std::vector<std::string> blocks;
  result = cache.ListFound((directory + "/*").c_str(), CacheObject::kFoundFiles, blocks);
  for (size_t i = 0; result == 0 && !holds && i < blocks.size(); ++i)
    result = BlockHoldsChanges(cache, directory + "/" + blocks[i], holds);
  return result;
}

}  // namespace

int CacheObject::StorageHoldsUnsavedData(bool& holds) {
  // What could not be inspected counts as held.
  holds = true;
  std::vector<std::string> directories;
  int result = ListFound("/*", kFoundDirectories, directories);
  if (result != 0) return result;
  holds = false;
  for (size_t i = 0; result == 0 && !holds && i < directories.size(); ++i)
    result = DirectoryHoldsUnsavedData(*this, "/" + directories[i], holds);
  if (result != 0) holds = true;
  return result;
}

// ---- A new storage ----

int CacheObject::CreateStorage(const char* path, int encrypt, const char* key) {
  return CreateStorageIn(*vault_, path, encrypt, key);
}

int CacheObject::CreateStorageIn(CacheVault& vault, const char* path, int encrypt,
                                 const char* key) {
  int result = DeleteStorageFile(path);
  if (result != 0) return result;
  WriteFormat(kInformation, "Storage file '%s' doesn't exist; creating a new storage file", path);
  vault.SetDefaultFileCompression(compress_cached_data_);
  vault.SetReadOnly(0);
  result = MapVaultError(ApplyEncryption(vault, encrypt, key));
  if (result == 0) result = MapVaultError(vault.Open(kVaultCreateOver, journaling_mode_));
  if (result != 0) {
    WriteFormat(kFailure, "Failed to open the cache storage '%s'. Error %d was reported", path,
                result);
    return result;
  }
  return WriteRootTags(vault);
}

int CacheObject::DeleteStorageFile(const char* path) {
  WideText name;
  int result = name.Convert(path);
  bool exists = false;
  if (result == 0) result = HostPathExists(name.get(), exists);
  if (result != 0 || !exists) return result;
  Write(kInformation,
        "Deleting the storage because the encryption key is different (the previous one is lost)");
  result = PlatFileDelete(name.get());
  if (result != 0)
    WriteFormat(kFailure,
                "Failed to delete the file '%s', which was to be replaced with the cache storage. "
                "Error %d was reported",
                path, result);
  return result;
}

int CacheObject::WriteRootTags(CacheVault& vault) {
  if (block_size_ < 1) ComputeBlockSize();
  WriteFormat(kDetail, "Storage created; setting block size of %d", block_size_);
  int64_t values[3] = {block_size_, kCacheMagicNumber, kCacheFormatVersion};
  int result = vault.SetFileTag(kRootObject, kRootTagBlockSize, &values[0], sizeof(int64_t));
  if (result != 0) return MapVaultError(result);
  Write(kDetail, "Block size set");
  WriteFormat(kDetail, "Setting cache magic number to %x and cache format version to %d",
              static_cast<unsigned>(kCacheMagicNumber), static_cast<int>(kCacheFormatVersion));
  result = vault.SetFileTag(kRootObject, kRootTagMagic, &values[1], sizeof(int64_t));
  if (result == 0)
    result = vault.SetFileTag(kRootObject, kRootTagFormatVersion, &values[2], sizeof(int64_t));
  if (result != 0) return MapVaultError(result);
  Write(kDetail, "Cache magic number and cache format version set");
  format_version_ = kCacheFormatVersion;
  return 0;
}

// ---- The cached files ----

int CacheObject::LoadStoredFiles(int caseSensitive) {
  Write(kDetail, "Enumerating existing files in the storage");
  if (files_) {
    Write(kDetail, "Files already enumerated");
    return 0;
  }
  files_ = std::make_unique<CacheFileMap>(caseSensitive);
  LockableGuard guard(*files_);
  // The names are taken first: a file that fails to load may have its
  // directory removed, which no open search should see.
  std::vector<std::string> names;
  int result = ListFound("/*", kFoundDirectories, names);
  if (result != 0) return result;
  if (names.empty()) {
    Write(kDetail, "No files found");
    return 0;
  }
  for (const std::string& name : names) AddStoredFile(name.c_str());
  Write(kDetail, "Files enumerated");
  return 0;
}

void CacheObject::AddStoredFile(const char* internalId) {
  WriteFormat(kDetail, "Found '%s'", internalId);
  LiteString id(internalId);
  int result = 0;
  CacheFile* file = CacheFile::OpenExisting(this, &id, -1, &result);
  // A file that fails to load has logged so itself.
  if (file == nullptr) return;
  auto* fileId = new LiteString(file->GetFileId());
  if (files_->FindIndex(fileId) >= 0) {
    // Two directories claim one File ID: the first stays, the second keeps
    // its data in the storage.
    WriteFormat(kWarning, "Failed to load '%s' from the cache storage", internalId);
    delete fileId;
    delete file;
    return;
  }
  if (files_->AddUnlocked(fileId, file) != CacheFileMap::kAdded) {
    delete fileId;
    delete file;
    WriteFormat(kWarning, "Failed to load '%s' from the cache storage", internalId);
    return;
  }
  WriteFormat(kDetail, "Added '%s' to the filelist", file->GetFileId());
}

// ---- Close ----

int CacheObject::Close(int flushMode, int purgeMode) {
  Write(kInformation, "Closing");
  if (is_open_.exchange(0) == 0) {
    Write(kWarning, "Cache not opened");
    return 0;
  }
  WaitForOperations();
  int result = CancelControlTask();
  KeepFirst(result, CloseAllFiles(flushMode, purgeMode));
  // Every writer is gone with its file: nothing is scheduled any more.
  flush_scheduler_.reset();
  CORVENNA_ASSERT(CountOpenBlocks() == 0, "A block stream outlived its cached file");
  KeepFirst(result, CloseStorage());
  ClearBackendError();
  Write(kDetail, "Backend error has been reset");
  Write(kInformation, "Closed");
  return result;
}

// A cache close leaves no task running: with flushMode 0 an open file is
// closed as with 1 (its changes stay in the storage and are queued again at
// the next open), and the table goes only after every file's reader and
// writer tasks have ended.
int CacheObject::CloseAllFiles(int flushMode, int purgeMode) {
  Write(kDetail, "Closing files");
  if (!files_) {
    Write(kDetail, "All files already closed");
    return 0;
  }
  int result = 0;
  {
    LockableGuard guard(*files_);
    for (int64_t i = 0; i < files_->Count(); ++i)
      KeepFirst(result,
                CloseFileForClose(files_->ValueAt(static_cast<int>(i)), flushMode, purgeMode));
    for (int64_t i = 0; i < files_->Count(); ++i)
      files_->ValueAt(static_cast<int>(i))->StopReaderWriter();
  }
  std::unique_ptr<CacheFileMap> table = std::move(files_);
  table->Clear();
  return result;
}

int CacheObject::CloseFileForClose(CacheFile* file, int flushMode, int purgeMode) {
  const char* fileId = file->GetFileId();
  const char* internalId = file->GetInternalId();
  if (file->IsOpen()) {
    WriteFormat(kDetail, "Closing %s (ID: %s)", fileId, internalId);
    int closeMode =
        flushMode == CacheFile::kCloseFlushInBackground ? CacheFile::kCloseAtOnce : flushMode;
    int result = file->CloseEx(closeMode, purgeMode, 1);
    if (result == 0) WriteFormat(kDetail, "Closed %s (ID: %s)", fileId, internalId);
    // A flush that failed leaves the file loaded: its blocks are saved with
    // their changes all the same.
    if (!file->IsUnloaded()) KeepFirst(result, file->Unload(purgeMode == 2 ? 2 : 0, 0));
    return result;
  }
  int result = 0;
  if (flushMode == 2 && !file->IsLocal() && file->HasChangedData()) {
    WriteFormat(kDetail, "Flushing %s (ID: %s)", fileId, internalId);
    int state = 0;
    result = file->Flush(CacheFile::kFlushWait, 0, nullptr, state);
    if (result == 0) WriteFormat(kDetail, "Flushed %s (ID: %s)", fileId, internalId);
  }
  if (file->IsUnloaded()) {
    WriteFormat(kDetail, "%s (ID: %s) already closed", fileId, internalId);
    // Blocks read by the orphan check of the load of stored files.
    KeepFirst(result, file->SaveAndCloseBlocks());
    return result;
  }
  WriteFormat(kDetail, "Unloading %s (ID: %s)", fileId, internalId);
  int unloaded = file->Unload(purgeMode == 2 ? 2 : 0, 0);
  if (unloaded == 0) WriteFormat(kDetail, "Unloaded %s (ID: %s)", fileId, internalId);
  KeepFirst(result, unloaded);
  return result;
}

int CacheObject::CloseStorage() {
  Write(kDetail, "Closing the storage");
  if (!vault_) return 0;
  int result = vault_->IsOpen() ? MapVaultError(vault_->Close(1)) : 0;
  vault_.reset();
  Write(kDetail, "Storage closed");
  return result;
}

}  // namespace corvenna
