// How the reader cuts its queue into backend requests: one chunk per call,
// chosen by the reading capabilities, with the sequence flags the request
// will carry. Every function here runs with the queue mutex held.
#include <algorithm>

#include "cache/engine/cache_file.h"
#include "cache/engine/file_reader.h"
#include "foundation/base/result_codes.h"

namespace corvenna {

namespace {

// The functions below leave their answer in shared state: the slot's start and end (inclusive),
// next_flags_ and reaches_end_, from which the task then builds the request. ChooseChunk picks one
// strategy. The random and block-aligned ones begin at the first queued waiter, the sequential one
// walks the file from byte 0, and the whole-file one does not look at the queue. False with error
// 0 means that there is nothing to read now and ends the round; false with an error code fails it.
// Except for a whole-file read the block size must be positive, which the caller checks.
constexpr int kChunkLengthRules = kReadInBlocks | kReadWholeBlocks;

}  // namespace

// The order of the tests is the priority: with both 0x1 and 0x8 set the file is read randomly, and
// kReadWholeFile wins over the rest.
bool FileReader::ChooseChunk(int slot, const ChunkPlan& plan, int& error) {
  error = 0;
  const int caps = plan.capabilities;
  if (caps & kReadWholeFile) return ChooseWholeFile(slot, plan);
  if (caps & kReadRandom) return ChooseRandom(slot, plan, error);
  if (caps & kReadBlockAligned) return ChooseBlockAligned(slot, plan, error);
  if (caps & kReadSequential) return ChooseSequential(slot, plan, error);
  error = kCacheInternalUnsupportedCapabilities;
  return false;
}

bool FileReader::ChooseWholeFile(int slot, const ChunkPlan& plan) {
  Slot& chunk = slots_[slot];
  // A slot that has reached the end stops a second read in the same round: size 5000 gives 0 -
  // 4999 first, then 4999 + 1 >= 5000 returns false. An empty file gets no request.
  if (plan.size <= 0 || (chunk.end != -1 && chunk.end + 1 >= plan.size)) return false;
  chunk.start = 0;
  chunk.end = plan.size - 1;
  return true;
}

bool FileReader::ChooseRandom(int slot, const ChunkPlan& plan, int& error) {
  // With several tasks, starts inside another slot's chunk are passed over, so this task does not
  // pick a range that is already being read.
  const int index = FindStartItem(0, concurrent_ ? slot : -1);
  if (index < 0) {
    Write(kDetail, "\tno starting queue item found");
    return false;
  }
  const int64_t start = queue_[index]->position;
  if (start >= plan.size) {
    ClearQueueFrom(plan.size);
    return false;
  }
  int64_t end;
  if (plan.capabilities & kReadAnyLength) {
    end = ExactChunkEnd(index, start, plan.rbs);
  } else if (plan.capabilities & kChunkLengthRules) {
    // The length counts from the waiter's own start, not from a block bound: start 5000 with rbs
    // 4096 ends at 9095, before the cut to the file's size.
    end = start + plan.rbs - 1;
  } else {
    error = kCacheInternalUnsupportedCapabilities;
    return false;
  }
  slots_[slot].start = start;
  FinishRandomChunk(slot, end, plan.size);
  return true;
}

// Joins waiters whose ranges touch or overlap, up to one block. With rbs 4096 and waiters 1000 -
// 1999, 2000 - 2999 and 3500 - 3999, the second begins at furthest + 1 and extends the chunk to
// 2999; the gap before 3500 stops it there.
int64_t FileReader::ExactChunkEnd(int startIndex, int64_t start, int rbs) {
  const int64_t fullBlock = start + rbs - 1;
  int64_t furthest = start;
  for (size_t i = static_cast<size_t>(startIndex); i < queue_.size();) {
    const ReadQueueItem& item = *queue_[i];
    if (IsDone(item)) {
      // The index stays as it is, because the erase moves the next item into this place.
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (item.position > fullBlock || item.position > furthest + 1) break;
    for (const auto& [event, otherEnd] : item.waiters) {
      if (!IsStartFor(item, event, otherEnd)) continue;
      if (otherEnd >= fullBlock) {
        furthest = fullBlock;
        break;
      }
      furthest = std::max(furthest, otherEnd);
    }
    if (furthest == fullBlock) break;
    ++i;
  }
  WriteFormat(kDetail, "next chunk %lld - %lld", LogInt(start), LogInt(furthest));
  return furthest;
}

void FileReader::FinishRandomChunk(int slot, int64_t end, int64_t size) {
  end = std::min(end, size - 1);
  slots_[slot].end = end;
  if (end == size - 1 || !HasItemAtOrAfter(end + 1)) {
    // A single chunk that serves the whole queue turns 0x100 into 0x300. Concurrent tasks leave
    // the flag out, since SharedSequenceEnd ends their sequence with a call of its own.
    if (!concurrent_) next_flags_ = (next_flags_ | kRequestLastOfSequence) & ~kRequestInside;
    reaches_end_ = end == size - 1;
  } else {
    reaches_end_ = HasItemAtOrAfter(size - 1);
  }
}

bool FileReader::ChooseBlockAligned(int slot, const ChunkPlan& plan, int& error) {
  for (;;) {
    const int index = FindStartItem(0);
    if (index < 0) {
      Write(kDetail, "\tno starting queue item found");
      return false;
    }
    // Waiters past the end would be found again on every choice.
    if (queue_[index]->position >= plan.size) {
      ClearQueueFrom(plan.size);
      continue;
    }
    // Rounds down to the block bound, so position 5000 with rbs 4096 reads from 4096, even if the
    // bytes before 5000 are present.
    const int64_t start = queue_[index]->position / plan.rbs * plan.rbs;
    int64_t end;
    if (plan.capabilities & kReadAnyLength) {
      end = file_->FindLastUnavailable(start, std::min<int64_t>(plan.rbs, plan.size - start));
      if (end < 0) {
        // The block is complete by now, so its waiters are served without a request. This also
        // takes the start item just found out of the way, which lets the loop advance.
        ExcludeRange(start, start + plan.rbs - 1);
        continue;
      }
    } else if (plan.capabilities & kChunkLengthRules) {
      end = start + plan.rbs - 1;
    } else {
      error = kCacheInternalUnsupportedCapabilities;
      return false;
    }
    slots_[slot].start = start;
    FinishRandomChunk(slot, end, plan.size);
    return true;
  }
}

bool FileReader::ChooseSequential(int slot, const ChunkPlan& plan, int& error) {
  const int caps = plan.capabilities;
  const int64_t size = plan.size;
  const int64_t rbs = plan.rbs;
  Slot& chunk = slots_[slot];
  for (;;) {
    int64_t start = chunk.end + 1;
    if (chunk.end == -1) {
      start = 0;
      // A round begins with kRequestFirstOfPass set. Going back to 0 without it, as after the
      // reset below, is announced as a restarted pass.
      if (!(next_flags_ & kRequestFirstOfPass)) next_flags_ = kRequestPassRestarted;
    }
    // Must come before the block-bound test: with size 10000 and rbs 4096 the pass ends at 9999,
    // and 10000 % 4096 != 0 would otherwise restart it from 0.
    if (start >= size) return false;
    // A pass of whole blocks stays on block bounds.
    if ((caps & kChunkLengthRules) && chunk.end != -1 && (chunk.end + 1) % rbs != 0) {
      chunk.end = -1;
      next_flags_ &= kRequestInside | kRequestFirstOfPass;
      continue;
    }
    // Start of the block that holds the last byte: size 10000 with rbs 4096 gives 8192.
    const int64_t lastBlock = (size - 1) / rbs * rbs;
    const int64_t own = std::min(rbs, size - start);
    const bool tailPresent = IsPresent(lastBlock, size - lastBlock);
    const bool restPresent = start + rbs >= size || IsPresent(start + rbs, size - start - rbs);
    // The pass stops early only if nothing from start on is missing. A present block with a gap
    // behind it is read again, because a pass runs without holes.
    if (tailPresent && restPresent && IsPresent(start, own)) {
      ClearQueueFrom(start);
      return false;
    }
    reaches_end_ = !tailPresent;
    // Keeps the flag that opened the pass, so a pass of one chunk carries 0x10 | 0x40 = 0x50.
    const uint32_t lastOfPass =
        (next_flags_ & ~(kRequestInside | kRequestLastOfPass)) | kRequestLastOfPass;
    int64_t end = start + rbs - 1;
    if (!(caps & kReadAnyLength)) {
      if (!(caps & kChunkLengthRules)) {
        error = kCacheInternalUnsupportedCapabilities;
        return false;
      }
      if (restPresent) next_flags_ = lastOfPass;
    } else if (restPresent) {
      end = file_->FindLastUnavailable(start, own);
      if (end < 0) {
        ClearQueueFrom(start);
        return false;
      }
      next_flags_ = lastOfPass;
      reaches_end_ = end == size - 1;
    }
    end = std::min(end, size - 1);
    if (end == size - 1) {
      next_flags_ = (next_flags_ & ~(kRequestInside | kRequestLastOfPass)) | kRequestLastOfPass;
      reaches_end_ = 1;
    }
    chunk.start = start;
    chunk.end = end;
    return true;
  }
}

bool FileReader::IsPresent(int64_t position, int64_t count) {
  return count <= 0 || file_->IsRangeAvailable(position, count);
}

}  // namespace corvenna
