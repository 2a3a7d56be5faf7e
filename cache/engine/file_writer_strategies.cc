// How a round cuts the changed data into WriteData calls: the whole file in
// one call, fragment by fragment from the queue, or continuously through the
// file from a start point. Each strategy tells the backend where a call
// stands in its sequence through the flags word.
#include <algorithm>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/file_reader.h"
#include "cache/engine/file_writer.h"
#include "cache/engine/file_writer_round.h"
#include "foundation/base/result_codes.h"

namespace corvenna {

namespace {

constexpr int kWholeFileTooLarge = 0x49000006;
// These three codes are returned by FlushContinuously when it has to restart but finds no usable
// position: after the file was cut short, after a write behind the current position, and at a
// position inside a block.
constexpr int kTruncatedStartInvalid = 0x49000007;
constexpr int kRewrittenStartInvalid = 0x49000008;
constexpr int kIncompleteStartInvalid = 0x49000009;
// SetSize capability bits for open files that free continuous flushing from
// starting at position 0.
constexpr int kSetSizeAnyStart = 0x2;
constexpr int kSetSizeAligned = 0x8;

// The last byte of the file, or the start of its last write block when calls
// carry whole blocks: a queued range reaching it reaches the end.
int64_t EndMark(int64_t size, int64_t block, bool inBlocks) {
  // With size 10000 and block 4096 the mark is 9999 / 4096 * 4096 = 8192 for whole blocks and 9999
  // otherwise. A size of exactly 8192 gives 4096, the start of the last full block, because of the
  // subtraction before the division.
  return inBlocks ? (size - 1) / block * block : size - 1;
}

}  // namespace

// ---- Whole file ----

int FileWriter::FlushWholeFile(Round* round) {
  Write(kDetail, "Flushing whole file");
  Buffer buffer;
  // Sends the whole file again until a call ends with the size it began with. A file that grows
  // from 100 to 150 bytes during the call goes out a second time as 150 bytes.
  for (;;) {
    if (IsCancelled(round)) return kCacheInternalOperationCanceled;
    const int64_t size = file_->GetSize();
    // An empty file counts as success and makes no call, also when it becomes empty between two
    // turns of the loop.
    if (size <= 0) {
      Write(kDetail, "Nothing to write");
      return 0;
    }
    // The limit is tested before the buffer is allocated and before the size is narrowed to int
    // for the call.
    if (size > kMaxRequestBytes) {
      Write(kFailure, "Request buffer size is too large");
      return kWholeFileTooLarge;
    }
    if (int result = WaitForLocalData(round, 0, size, true)) return result;
    Write(kDetail, "\tall data available");
    if (!buffer.Allocate(size)) return kCacheCodeOutOfMemory;
    Send send{0, size, static_cast<int>(size), kRequestWholeFile | kRequestToEnd, size};
    int64_t written = 0;
    bool size_changed = false;
    if (int result = SendFragment(round, send, buffer, written, size_changed)) return result;
    if (!size_changed && file_->GetSize() == size) return 0;
  }
}

// ---- By fragments ----

int FileWriter::FlushByFragments(Round* round, int capabilities) {
  const bool random = (capabilities & kWriteRandom) != 0;
  const bool joining = (capabilities & kWriteAnyLength) != 0;
  const bool in_blocks = (capabilities & (kWriteWholeBlocks | kWriteDataOnly)) != 0;
  // Decides what a call carries: just the fragment's own bytes, or a full block around a shorter
  // fragment. Without either kind of capability the strategy cannot run.
  const bool data_only = (capabilities & (kWriteAnyLength | kWriteDataOnly)) != 0;
  if (!data_only && !(capabilities & kWriteWholeBlocks)) {
    WriteFormat(kFailure, "Failed to flush, writing capabilities: %d", capabilities);
    return kCacheInternalUnsupportedCapabilities;
  }
  // The block size is fixed for the whole run because the buffer is allocated for it. When the
  // file's block size no longer matches, the loop is left and the code after it closes an open
  // sequence.
  const int block = write_block_size_.load();
  Buffer buffer;
  if (!buffer.Allocate(block)) return kCacheCodeOutOfMemory;
  uint32_t flags = kRequestFirstOfSequence;
  // end_flag tells the backend whether the sequence is known to reach the end of the file. Once
  // end_seen is set the answer is kept until the size changes, the position moves backwards or the
  // sequence ends.
  uint32_t end_flag = kRequestNotToEnd;
  bool end_seen = false;
  int64_t seen_size = file_->GetSize();
  int64_t previous = -1;
  for (;;) {
    if (file_->GetWriteBlockSize() != block) {
      Write(kDetail, "\trestarting file flushing with new write block size");
      break;
    }
    Fragment fragment;
    int64_t size = 0;
    {
      RecursiveMutexGuard guard(queue_mutex_);
      size = file_->GetSize();
      if (size != seen_size) {
        end_flag = kRequestNotToEnd;
        end_seen = false;
        seen_size = size;
      }
      if (!NextFragment(random, joining, fragment)) break;
    }
    // A fragment before the previous one means that the queue was filled again behind this point,
    // so the earlier answer about reaching the end is dropped.
    if (fragment.position < previous) {
      end_flag = kRequestNotToEnd;
      end_seen = false;
    }
    previous = fragment.position;
    // The last fragment is cut at the end of the file: at position 8192 with size 10000, a count
    // of 4096 becomes 1808.
    fragment.count = std::min(fragment.count, size - fragment.position);
    if (IsCancelled(round)) return kCacheInternalOperationCanceled;
    if (int result = WaitForLocalData(round, fragment.position, fragment.count, true))
      return result;
    Send send{fragment.position, fragment.count, 0, 0, size};
    // For a fragment of 100 bytes and a block of 4096 this is 100 when only data is sent, and 4096
    // otherwise.
    send.bytes = data_only ? static_cast<int>(fragment.count) : block;
    if (fragment.position + fragment.count >= size) {
      // The inside flag is removed because this call ends the sequence. The first flag stays, so a
      // lone fragment is both first and last.
      send.flags = (flags & ~kRequestInside) | kRequestLastOfSequence | kRequestToEnd;
    } else {
      RecursiveMutexGuard guard(queue_mutex_);
      Outlook outlook = LookAhead(fragment, size, EndMark(size, block, in_blocks));
      if (!end_seen && outlook.reachesEnd) {
        end_flag = kRequestToEnd;
        end_seen = true;
      }
      send.flags = flags | end_flag;
      // Nothing else is queued, so the sequence ends here although the fragment stops short of the
      // end of the file.
      if (outlook.emptied) send.flags = (send.flags & ~kRequestInside) | kRequestLastOfSequence;
    }
    int64_t written = 0;
    bool size_changed = false;
    if (int result = SendFragment(round, send, buffer, written, size_changed)) return result;
    // flags is left alone, so if this call was to open the sequence, the next one still does.
    if (size_changed) continue;
    // Data queued after a closing call belongs to a new sequence, so the state goes back to its
    // initial values.
    if (send.flags & kRequestLastOfSequence) {
      flags = kRequestFirstOfSequence;
      end_flag = kRequestNotToEnd;
      end_seen = false;
    } else {
      flags = kRequestInside;
    }
  }
  // The loop can be left after a call that did not carry the last flag, for example on a new block
  // size. The closing call then ends the sequence for the backend; it is skipped when nothing was
  // sent.
  const uint32_t sent = last_flags_sent_.load();
  if (sent != 0 && !(sent & kRequestLastOfSequence)) return SendClosingCall();
  return 0;
}

// ---- Continuously ----

// start is -1 when nothing is queued and the start follows the queue.
int FileWriter::FindContinuousStart(int capabilities, bool mustStartAtZero, int64_t& start) {
  start = -1;
  if (mustStartAtZero) {
    start = 0;
    return 0;
  }
  const int set_size = cache_->GetSetSizeCapabilitiesOpen();
  if ((capabilities & (kWriteBlockAligned | kWriteRandom)) ||
      ((capabilities & kWriteContinuous) && (set_size & kSetSizeAnyStart))) {
    RecursiveMutexGuard guard(queue_mutex_);
    const int64_t block = write_block_size_.load();
    // Rounds down to a block start: a first changed byte at 10000 with block 4096 gives 8192. An
    // empty queue leaves -1.
    if (!queue_.empty()) start = queue_.front().first / block * block;
    return 0;
  }
  WriteFormat(kFailure, "Failed to flush, writing capabilities: %d", capabilities);
  return kCacheInternalUnsupportedCapabilities;
}

// Marks [from, to) changed and queues it, so that the pass sends it whole;
// bytes not present yet are marked when they arrived.
int FileWriter::MarkTail(int64_t from, int64_t to) {
  if (to <= from || !file_->IsRangeAvailable(from, to - from)) return 0;
  RecursiveMutexGuard guard(queue_mutex_);
  // Marking comes first, so a failure leaves the queue as it was.
  if (int result = file_->MarkRangeChanged(from, to - from)) return result;
  AddRange(from, to - from);
  return 0;
}

// Moves start through the file one block at a time. Each turn of the loop first checks whether the
// size, the queue or the alignment forces a stop or another start, and only then sends. After a
// restart the checks run again from the top, because the new position must pass them too.
int FileWriter::FlushContinuously(Round* round, int capabilities) {
  Write(kDetail, "Flushing continuously");
  const int set_size = cache_->GetSetSizeCapabilitiesOpen();
  const bool continuous = (capabilities & kWriteContinuous) != 0;
  const bool from_zero = (capabilities & kWriteContinuousFromZero) ||
                         (continuous && !(set_size & (kSetSizeAnyStart | kSetSizeAligned)));
  const bool by_fragments = (capabilities & kWriteByFragments) != 0;
  // When set, unchanged bytes after start are marked changed too and the pass runs to the end of
  // the file. Otherwise blocks are still sent in order from start, but the pass stops once the
  // queue is empty.
  const bool rewrite_tail = !(by_fragments && !continuous);
  const bool in_blocks = (capabilities & (kWriteWholeBlocks | kWriteDataOnly)) != 0;
  const bool block_starts =
      (capabilities & kWriteBlockAligned) || (((capabilities & kWriteContinuousFromZero) ||
                                               (continuous && (set_size & kSetSizeAligned))) &&
                                              in_blocks);
  const int block = write_block_size_.load();

  int64_t start = 0;
  if (int result = FindContinuousStart(capabilities, from_zero, start)) return result;
  if (start < 0) return 0;
  int64_t size = file_->GetSize();
  if (int result = WaitForLocalData(round, start, size - start, true)) return result;
  Write(kDetail, "\tall data available");
  if (rewrite_tail) {
    Write(kDetail,
          "\tmarking all data that we going to flush as changed and adding it to the queue");
    if (int result = MarkTail(start, size)) return result;
  }
  Buffer buffer;
  if (!buffer.Allocate(block)) return kCacheCodeOutOfMemory;

  uint32_t flags = kRequestFirstOfPass;
  uint32_t end_flag = kRequestNotToEnd;
  bool end_seen = false;
  int64_t seen_size = size;
  // A new start: a new pass, or a restarted one inside the sequence.
  auto restart_at = [&](int64_t new_start) {
    start = new_start;
    // The flags of the last call sent decide here, not the local flags: a pass the backend has
    // seen opened but not closed must be continued as restarted, not opened twice.
    const uint32_t sent = last_flags_sent_.load();
    flags =
        (sent == 0 || (sent & kRequestLastOfPass)) ? kRequestFirstOfPass : kRequestPassRestarted;
    end_flag = kRequestNotToEnd;
    end_seen = false;
  };
  while (start < size) {
    if (file_->GetWriteBlockSize() != block) {
      Write(kDetail, "\trestarting file flushing with new write block size");
      break;
    }
    size = file_->GetSize();
    if (size != seen_size) {
      WriteFormat(kDetail, "File size changed: %lld -> %lld", LogInt(seen_size), LogInt(size));
      end_flag = kRequestNotToEnd;
      end_seen = false;
      // Growth from 5000 to 8000 bytes queues bytes 5000 to 7999, which the first marking could
      // not cover.
      if (size > seen_size && rewrite_tail) {
        if (int result = MarkTail(seen_size, size)) return result;
      }
      seen_size = size;
      if (size <= start) {
        if (IsEmpty()) {
          Write(kWarning, "File size truncated -> stopping flushing");
          break;
        }
        Write(kWarning, "File size truncated -> need to restart file flushing");
        int64_t new_start = 0;
        if (int result = FindContinuousStart(capabilities, from_zero, new_start)) return result;
        // The new start must lie before the old one, which is now past the end. With start 8192, a
        // file cut to 6000 bytes and a first change at 5000, block 4096 gives 4096, which is
        // accepted.
        if (new_start < 0 || new_start >= start) {
          WriteFormat(kFailure, "Invalid new offset %lld", LogInt(new_start));
          return kTruncatedStartInvalid;
        }
        restart_at(new_start);
        continue;
      }
    }
    int64_t count = std::min<int64_t>(block, size - start);
    if (!file_->IsRangeAvailable(start, count)) {
      if (int result = WaitForLocalData(round, start, count, false)) return result;
      // MarkTail skips a range that is not fully present, so the marking before the loop may have
      // done nothing. The block is marked now that its bytes have arrived.
      if (rewrite_tail) {
        if (int result = MarkTail(start, start + count)) return result;
      }
    }
    WriteFormat(kDetail, "Flushing %lld bytes at position %lld", LogInt(count), LogInt(start));
    bool nothing_left = false;
    bool rewritten = false;
    {
      RecursiveMutexGuard guard(queue_mutex_);
      if (by_fragments && queue_.empty()) {
        nothing_left = true;
      } else if (!queue_.empty() && queue_.front().first < start) {
        // The front of the queue lies behind start, so data already passed has changed again and
        // going on would leave it unsent.
        rewritten = true;
      } else if (by_fragments && queue_.size() == 1 && (capabilities & kWriteAnyLength)) {
        const ChangedRange& only = queue_.front();
        // The last queued range ends inside this block, so the call stops with it: start 4096 and
        // a range of 4200 to 4999 give 4999 - 4096 + 1 = 904 bytes.
        if (only.first >= start && only.last < start + block) count = only.last - start + 1;
      }
    }
    if (nothing_left) {
      Write(kDetail, "No data to flush");
      break;
    }
    if (rewritten) {
      Write(kWarning, "New data written to a flushed fragment -> need to restart file flushing");
      int64_t new_start = 0;
      if (int result = FindContinuousStart(capabilities, from_zero, new_start)) return result;
      if (new_start < 0) return kRewrittenStartInvalid;
      restart_at(new_start);
      continue;
    }
    // A pass has just ended and more data follows, but a new pass may open only at position 0
    // here.
    if ((flags & kRequestFirstOfPass) && start != 0 && from_zero) {
      Write(kWarning, "New data written after flushing finished -> need to restart file flushing");
      restart_at(0);
      continue;
    }
    // start moves by the bytes really written, so a call that took 1000 of 4096 bytes leaves it
    // inside a block, where the next call may not begin.
    if (start % block != 0 && block_starts) {
      Write(kWarning,
            "Incomplete data was written on the last request -> need to restart file flushing");
      int64_t new_start = 0;
      if (int result = FindContinuousStart(capabilities, from_zero, new_start)) return result;
      if (new_start < 0) return kIncompleteStartInvalid;
      restart_at(new_start);
      continue;
    }
    Send send{start, count, 0, 0, size};
    send.bytes = (capabilities & kWriteWholeBlocks) ? block : static_cast<int>(count);
    if (start + count >= size) {
      send.flags = (flags & ~kRequestInside) | kRequestLastOfPass | kRequestToEnd;
    } else {
      RecursiveMutexGuard guard(queue_mutex_);
      Outlook outlook = LookAhead({start, count}, size, size - 1);
      // With the tail rewritten, the pass is bound to reach the end of the file, so this is known
      // without asking the queue.
      if (!end_seen && (rewrite_tail || outlook.reachesEnd)) {
        end_flag = kRequestToEnd;
        end_seen = true;
      }
      send.flags = flags | end_flag;
      if (by_fragments && outlook.emptied)
        send.flags = (send.flags & ~kRequestInside) | kRequestLastOfPass;
    }
    int64_t written = 0;
    bool size_changed = false;
    if (int result = SendFragment(round, send, buffer, written, size_changed)) return result;
    if (size_changed) continue;
    start += written;
    // Nothing was taken, so the same position is tried again. If the failed call opened, restarted
    // or closed a pass, the retry is announced as a restart.
    if (written == 0) {
      const bool in_pass =
          (send.flags & (kRequestFirstOfPass | kRequestPassRestarted | kRequestLastOfPass)) != 0;
      flags = in_pass ? kRequestPassRestarted : kRequestInside;
      if (in_pass) end_flag = kRequestNotToEnd;
    } else if (send.flags & kRequestLastOfPass) {
      flags = kRequestFirstOfPass;
      end_flag = kRequestNotToEnd;
      end_seen = false;
    } else {
      flags = kRequestInside;
    }
  }
  const uint32_t sent = last_flags_sent_.load();
  if (sent != 0 && !(sent & kRequestLastOfPass)) return SendClosingCall();
  return 0;
}

}  // namespace corvenna
