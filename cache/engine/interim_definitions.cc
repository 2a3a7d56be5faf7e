// Weak stand-ins for what the cache's parts call of each other while those
// parts are still being written; each real definition replaces its stand-in
// at link time. A stand-in that runs stops the process.
#include <cstdlib>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"

#define CORVENNA_INTERIM __attribute__((weak))

namespace corvenna {

CORVENNA_INTERIM int CacheObject::Close(int, int) {
  return 0;
}
CORVENNA_INTERIM int CacheObject::CancelControlTask() {
  return 0;
}

CORVENNA_INTERIM CacheBlock::~CacheBlock() {
  std::abort();
}
CORVENNA_INTERIM int CacheBlock::Open(CacheFile*, const char*, CacheBlock**) {
  std::abort();
}
CORVENNA_INTERIM int CacheBlock::Clear() {
  std::abort();
}
CORVENNA_INTERIM int CacheBlock::Close() {
  std::abort();
}
CORVENNA_INTERIM int CacheBlock::CloseIdleStream(int64_t) {
  std::abort();
}
CORVENNA_INTERIM int64_t CacheBlock::GetLastAccessTick() {
  std::abort();
}
CORVENNA_INTERIM int CacheBlock::IsChanged() {
  std::abort();
}
CORVENNA_INTERIM void CacheBlock::GetDataSizes(int*, int*) {
  std::abort();
}

CORVENNA_INTERIM CacheFile::~CacheFile() {
  std::abort();
}
CORVENNA_INTERIM CacheVault* CacheFile::GetVault() const {
  std::abort();
}
CORVENNA_INTERIM CacheFile* CacheFile::OpenExisting(CacheObject*, LiteString*, int64_t, int*) {
  std::abort();
}
CORVENNA_INTERIM int CacheFile::SaveAndCloseBlocks() {
  std::abort();
}

}  // namespace corvenna
