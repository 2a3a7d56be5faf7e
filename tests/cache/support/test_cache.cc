/*
 * Sets up a CacheObject over a directory and gives tests short ways to open it, rebuild it and
 * place files and blocks directly in its tables. The constructors settle the location and end in
 * Build, which applies the settings and hooks but does not open the cache. Open records its
 * arguments so that Reopen can build a fresh object and repeat them.
 */
#include "tests/cache/support/test_cache.h"

#include <gtest/gtest.h>

namespace corvenna {

TestCache::TestCache(FakeBackend* backend, Settings settings)
    : TestCache(std::string(), backend, std::move(settings)) {}

TestCache::TestCache(const std::string& location, FakeBackend* backend, Settings settings)
    : location_(location), settings_(std::move(settings)) {
  if (location_.empty()) location_ = scratch_.emplace().path();
  if (location_.empty()) ADD_FAILURE() << "no scratch directory";
  if (backend) hooks_ = std::make_unique<BackendHooks>(*backend);
  Build();
}

// The delegated constructor has built the object but not opened it, so the files are in place
// before Open is called.
TestCache::TestCache(const CacheImage& image, FakeBackend* backend, Settings settings)
    : TestCache(backend, std::move(settings)) {
  for (const auto& [name, bytes] : image.files)
    if (!WriteHostFile(location_ + "/" + name, bytes)) ADD_FAILURE() << "cannot restore " << name;
}

void TestCache::Build() {
  // The old object must be gone before a new one is made on the same location; assignment alone
  // would construct the new one first.
  object_.reset();
  object_ = std::make_unique<CacheObject>(kName, location_.c_str());
  if (settings_) settings_(*object_);
  if (hooks_) hooks_->Install(*object_);
}

int TestCache::Open(int encrypt, const char* key, int caseSensitive) {
  encrypt_ = encrypt;
  // Keeps a null key distinct from an empty one, which key_ alone could not do.
  has_key_ = key != nullptr;
  key_ = key ? key : "";
  case_sensitive_ = caseSensitive;
  return object_->Open(encrypt, key, caseSensitive);
}

int TestCache::Close(int flushMode, int purgeMode) {
  return object_->Close(flushMode, purgeMode);
}

int TestCache::Reopen() {
  // A failed close does not stop the rebuild and open; its error is the one returned.
  int closed = Close();
  Build();
  int opened = object_->Open(encrypt_, has_key_ ? key_.c_str() : nullptr, case_sensitive_);
  return closed != 0 ? closed : opened;
}

CacheFile* TestCache::AddFile(const char* fileId, int64_t size) {
  LiteString id(fileId);
  auto file = std::make_unique<CacheFile>(object_.get(), &id, size, 0, 0, 0);
  if (int result = object_->GetVault()->CreateDirectory(file->GetDirectoryPath(), 0)) {
    ADD_FAILURE() << "cannot make the directory of " << fileId << ": " << result;
    return nullptr;
  }
  if (int result = file->SaveProperties()) {
    ADD_FAILURE() << "cannot save the properties of " << fileId << ": " << result;
    return nullptr;
  }
  // Until the table accepts the file, the unique_ptr owns it and an early return destroys it;
  // release below gives that up.
  if (object_->GetFiles()->Add(new LiteString(fileId), file.get()) != CacheFileMap::kAdded) {
    ADD_FAILURE() << "cannot add " << fileId;
    return nullptr;
  }
  return file.release();
}

CacheFile* TestCache::FindFile(const char* fileId) {
  LiteString id(fileId);
  CacheFile** file = object_->GetFiles() ? object_->GetFiles()->Get(&id) : nullptr;
  return file ? *file : nullptr;
}

CacheBlock* TestCache::AddBlock(CacheFile* file, int64_t position) {
  CacheBlock* block = nullptr;
  if (int result = CacheBlock::Create(file, position, &block)) {
    ADD_FAILURE() << "cannot create the block at " << position << ": " << result;
    return nullptr;
  }
  // The key is the block's own start, not the position passed in. A refused block is in no map, so
  // it is deleted here.
  if (file->Blocks().Add(block->GetStart(), block) != CacheBlockMap::kAdded) {
    delete block;
    ADD_FAILURE() << "cannot add the block at " << position;
    return nullptr;
  }
  return block;
}

CacheImage TestCache::Image() const {
  return ReadCacheImage(location());
}

std::vector<uint8_t> TestCache::StorageBytes() const {
  return ReadHostFile(StoragePath());
}

}  // namespace corvenna
