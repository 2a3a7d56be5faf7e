// What a crash test reads of a block and what it does in place of the
// writer: a block's present bytes, its changed bytes and their values, and
// the sending of changed runs through the cache's backend frame.
#ifndef CORVENNA_TESTS_CACHE_CRASH_BLOCK_VIEW_H_
#define CORVENNA_TESTS_CACHE_CRASH_BLOCK_VIEW_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"

namespace corvenna {

// By offset in the block.
struct BlockView {
  explicit BlockView(int size) : present(size), changed(size), bytes(size) {}
  std::vector<bool> present, changed;
  std::vector<uint8_t> bytes;
};

// A null block holds nothing.
inline BlockView ViewOf(CacheBlock* block, int size) {
  BlockView view(size);
  if (block == nullptr) return view;
  const int64_t first = block->GetStart(), end = first + size;
  int64_t start = 0, count = 0;
  for (int64_t at = first; at < end && block->FindAvailableRange(at, &start, &count);
       at = start + count) {
    if (count <= 0) break;
    int read = 0;
    char* into = reinterpret_cast<char*>(view.bytes.data());
    EXPECT_EQ(block->Read(start, static_cast<int>(count), into, size,
                          static_cast<int>(start - first), &read),
              0);
    EXPECT_EQ(read, count) << "a present run read short at " << start;
    for (int64_t k = start; k < start + count; ++k) view.present[k - first] = true;
  }
  for (int64_t at = first; at < end && block->FindChangedRange(at, &start, &count);
       at = start + count) {
    if (count <= 0) break;
    for (int64_t k = start; k < start + count; ++k) view.changed[k - first] = true;
  }
  return view;
}

// What the writer does: every changed run of the block in the file range
// [from, to) goes to the backend and is then marked unchanged.
inline void SendChanged(CacheObject& cache, const char* fileId, int64_t fileSize, CacheBlock* block,
                        int64_t from, int64_t to) {
  int64_t start = 0, count = 0;
  for (int64_t at = from; at < to && block->FindChangedRange(at, &start, &count);
       at = start + count) {
    if (start >= to || count <= 0) break;
    count = std::min(count, to - start);
    std::vector<char> bytes(count);
    int read = 0, done = 0, result = 0;
    ASSERT_EQ(block->Read(start, static_cast<int>(count), bytes.data(), static_cast<int>(count), 0,
                          &read),
              0);
    ASSERT_EQ(read, count) << "a changed run is not present at " << start;
    ASSERT_EQ(cache.CallWriteData(fileId, nullptr, fileSize, start, bytes.data(), read, 0, &done,
                                  &result),
              0);
    ASSERT_EQ(done, read);
    ASSERT_EQ(block->MarkUnchanged(start, count, &done), 0);
  }
}

}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_CRASH_BLOCK_VIEW_H_
