// The cache's two owning maps: a cached file's blocks by start offset, and
// the cache's files by File ID. Each deletes what it holds when an entry
// leaves it; since the base destructor cannot reach these overrides, each
// clears itself in its own destructor.
#ifndef CORVENNA_CACHE_ENGINE_CACHE_MAPS_H_
#define CORVENNA_CACHE_ENGINE_CACHE_MAPS_H_

#include <cstdint>

#include "foundation/containers/sorted_map.h"
#include "foundation/text/lite_string.h"

namespace corvenna {

class CacheBlock;
class CacheFile;

// Block start offset to block, in numeric order; locked.
class CacheBlockMap : public OwningMap<int64_t, CacheBlock*> {
 public:
  CacheBlockMap() : OwningMap(true) {}
  ~CacheBlockMap() override;

 protected:
  void ReleaseItem(CacheBlock* const& block) override;
};

// File ID (owned) to file; locked, ordered with or without case.
class CacheFileMap : public OwningMap<LiteString*, CacheFile*> {
 public:
  explicit CacheFileMap(int caseSensitive);
  ~CacheFileMap() override;

 protected:
  void ReleaseKey(LiteString* const& fileId) override;
  void ReleaseItem(CacheFile* const& file) override;
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_ENGINE_CACHE_MAPS_H_
