// A cached file's block files in its vault directory: enumeration, loading
// them into the block map, deleting them, and saving the loaded blocks.
#include <string>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "foundation/base/result_codes.h"

namespace corvenna {

int CacheFile::EnumerateBlockFiles(BlockFileHook hook) {
  CacheVault* vault = GetVault();
  if (vault == nullptr) return kCacheInternalCacheNotOpen;
  bool exists = false;
  if (int result = DirectoryExists(exists, nullptr)) return result;
  if (!exists) {
    WriteFormat(kDetail, "\t\tdirectory does not exist: %s", GetDirectoryPath());
    return 0;
  }
  int empty = 0;
  if (int result = vault->IsDirectoryEmpty(GetDirectoryPath(), empty))
    return CacheObject::MapVaultError(result);
  if (empty) {
    WriteFormat(kDetail, "\t\tdirectory is empty : %s", GetDirectoryPath());
    return 0;
  }
  // Listed in full first: the hooks delete entries.
  std::vector<std::string> names;
  LiteString pattern(GetDirectoryPath());
  pattern.Append("/*");
  int result = cache_->ListFound(pattern.CStr(), CacheObject::kFoundFiles, names);
  if (result == 0 && names.empty()) WriteFormat(kDetail, "\t\tno blocks found");
  for (size_t i = 0; result == 0 && i < names.size(); i++)
    WriteFormat(kDetail, "\t\tfound: %s", names[i].c_str());
  for (size_t i = 0; result == 0 && i < names.size(); i++) result = (this->*hook)(names[i].c_str());
  return result;
}

int CacheFile::DirectoryExists(bool& exists, const char* missingText) {
  exists = false;
  CacheVault* vault = GetVault();
  if (vault == nullptr) return kCacheInternalCacheNotOpen;
  int found = 0;
  if (int result = vault->FileExists(GetDirectoryPath(), found))
    return CacheObject::MapVaultError(result);
  exists = found != 0;
  if (!exists && missingText != nullptr) WriteFormat(kInformation, "%s", missingText);
  return 0;
}

int CacheFile::DeleteVaultFile(const char* name, const char* indent) {
  CacheVault* vault = GetVault();
  if (vault == nullptr) return kCacheInternalCacheNotOpen;
  LiteString path(GetDirectoryPath());
  path.Append("/", name);
  WriteFormat(kDetail, "%sdeleting %s", indent, path.CStr());
  int result = CacheObject::MapVaultError(vault->DeleteFile(path.CStr()));
  if (result != 0)
    WriteFormat(kFailure, "Failed to delete file %s. Reason: %d", path.CStr(), result);
  else
    WriteFormat(kDetail, "%sdeleted %s", indent, path.CStr());
  return result;
}

int CacheFile::DeleteBlockFile(const char* name) {
  return DeleteVaultFile(name, "");
}

// A block file is deleted only when it holds nothing that exists nowhere
// else: a bad name, or a block not tagged changed. A changed block that
// cannot be loaded fails the load and stays in the storage.
int CacheFile::AddBlockFile(const char* name) {
  CacheBlock* block = nullptr;
  int result = CacheBlock::Open(this, name, &block);
  if (result != 0) {
    WriteFormat(kFailure, "Failure: %d", result);
    if (result != kCacheInternalInvalidParameter) {
      bool changed = true;
      if (int checked = BlockFileTaggedChanged(name, changed)) return checked;
      if (changed) return result;
    }
    DeleteVaultFile(name, "\t\t\t");
    return 0;
  }
  if (block->IsChanged()) {
    WriteFormat(kDetail, "\t\t\tblock is changed -> added");
    if (int added = AddLoadedBlock(block)) return added;
    orphan_state_ = kOrphan;
    IncrementChangedBlocks();
    return 0;
  }
  if (block->GetStart() < GetSize()) {
    WriteFormat(kDetail, "\t\t\tblock is not changed -> added");
    return AddLoadedBlock(block);
  }
  WriteFormat(kDetail, "\t\t\tblock is outside of file -> deleting");
  if (int cleared = block->Clear()) WriteFormat(kFailure, "Failure: %d", cleared);
  delete block;
  return 0;
}

int CacheFile::AddLoadedBlock(CacheBlock* block) {
  // Add over a present start would replace the block the map owns; only
  // one name spells a start, so a second one is a broken storage.
  if (blocks_.IndexOf(block->GetStart()) >= 0) {
    delete block;
    return kCacheInternalStorageFileFailed;
  }
  if (blocks_.Add(block->GetStart(), block) == CacheBlockMap::kAdded) return 0;
  delete block;
  return kCacheCodeOutOfMemory;
}

int CacheFile::BlockFileTaggedChanged(const char* name, bool& changed) {
  LiteString path(GetDirectoryPath());
  path.Append("/", name);
  int64_t value = 0;
  int found = 0;
  int result = cache_->ReadInt64Tag(path.CStr(), BLOCK_TAG_CHANGED, value, found);
  changed = result != 0 || (found && value != 0);
  return result;
}

int CacheFile::DetectOrphan() {
  block_lock_.LockWrite();
  int result = 0;
  if (blocks_.Count() == 0) {
    orphan_state_ = kOrphanUnknown;
    result = EnumerateBlockFiles(&CacheFile::AddBlockFile);
    // A zeroized range is changed data too: the backend has yet to get it.
    if (result == 0 && !local_ && zeroized_start_ != -1) orphan_state_ = kOrphan;
    if (result == 0 && orphan_state_ != kOrphan) orphan_state_ = kNotOrphan;
    // A partial block list would pass for the whole one next time.
    if (result != 0) ForgetBlocks();
  }
  block_lock_.UnlockWrite();
  return result;
}

void CacheFile::ForgetBlocks() {
  blocks_.Clear();
  changed_blocks_.store(0);
  orphan_state_ = kOrphanUnknown;
}

int CacheFile::SaveAndCloseBlocks() {
  block_lock_.LockWrite();
  int first = 0;
  for (int i = 0; i < blocks_.Count(); i++) {
    int result = blocks_.ValueAt(i)->Close();
    if (first == 0) first = result;
  }
  block_lock_.UnlockWrite();
  return first;
}

}  // namespace corvenna
