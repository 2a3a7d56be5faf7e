/*
 * Orders a cache's files by File ID, with one of two comparators picked when the map is built, and
 * deletes blocks, files and owned ID strings as entries leave the maps. The comparators send null
 * nodes and keys to NullOrder, so the LiteString comparisons see only real keys.
 */
#include "cache/engine/cache_maps.h"

#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"

namespace corvenna {

namespace {

using FileNode = SortedMap<LiteString*, CacheFile*>::Node;

// A null key sorts first; the cache never adds one.
int NullOrder(const FileNode* a, const FileNode* b) {
  if (a == nullptr || a->key == nullptr) return -1;
  if (b == nullptr || b->key == nullptr) return 1;
  return 0;
}

int CompareFileIds(FileNode* const& a, FileNode* const& b) {
  if (a == nullptr || a->key == nullptr || b == nullptr || b->key == nullptr)
    return NullOrder(a, b);
  return LiteString::Compare(a->key, b->key);
}

int CompareFileIdsNoCase(FileNode* const& a, FileNode* const& b) {
  if (a == nullptr || a->key == nullptr || b == nullptr || b->key == nullptr)
    return NullOrder(a, b);
  return LiteString::CompareNoCase(a->key, b->key);
}

}  // namespace

CacheBlockMap::~CacheBlockMap() {
  Clear();
}

void CacheBlockMap::ReleaseItem(CacheBlock* const& block) {
  delete block;
}

// Nonzero keeps "A.txt" and "a.txt" as two entries; zero makes them the same key.
CacheFileMap::CacheFileMap(int caseSensitive)
    : OwningMap(true, caseSensitive ? &CompareFileIds : &CompareFileIdsNoCase) {}

CacheFileMap::~CacheFileMap() {
  Clear();
}

void CacheFileMap::ReleaseKey(LiteString* const& fileId) {
  delete fileId;
}

void CacheFileMap::ReleaseItem(CacheFile* const& file) {
  delete file;
}

}  // namespace corvenna
