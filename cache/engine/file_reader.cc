// The reader's queue: what is missing, who waits for it, and the waking of
// waiters as ranges become present. The chunk choice is in
// file_reader_chunks.cc, the tasks and the backend calls in
// file_reader_tasks.cc.
#include "cache/engine/file_reader.h"

#include <algorithm>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "foundation/base/result_codes.h"

namespace corvenna {

namespace {

// Codes a failed round reports but that do not stop later rounds.
bool IsTransientError(int code) {
  // SetError still clears the queue and wakes the waiters for these codes, but leaves error_
  // alone, so HasError does not turn true through them.
  return code == kCacheInternalHandlerError || code == kCacheInternalOperationCanceled ||
         code == kCacheInternalStorageOffline;
}

}  // namespace

FileReader::FileReader(CacheFile* file) : cache_(file->GetCacheObject()), file_(file) {
  queue_mutex_.Init();
  task_mutex_.Init();
  opened_event_.Init();
  closed_event_.Init();
  closed_event_.Set();
}

// Returns an event that counts the missing runs, or null when the position is outside the file or
// all bytes are present. With owned set the reader keeps the event for deletion; otherwise the
// caller gives it back through Release.
CountdownEvent* FileReader::Enqueue(int64_t position, int64_t count, int owned) {
  CountdownEvent* event = nullptr;
  {
    RecursiveMutexGuard guard(queue_mutex_);
    const int64_t size = file_->GetSize();
    if (position < 0 || position >= size || count <= 0) return nullptr;
    count = std::min(count, size - position);
    WalkMissing(position, position + count,
                [&](int64_t first, int64_t last) { QueueRun(first, last, owned, event); });
    if (event != nullptr) DumpQueue(nullptr);
  }
  // Outside the queue mutex: the task mutex comes first.
  if (event != nullptr) Start();
  return event;
}

// The zeroized range reads as zeros: it is present, never fetched.
template <typename QueueRunFn>
void FileReader::WalkMissing(int64_t from, int64_t to, QueueRunFn&& queueRun) {
  int64_t zeroStart = -1, zeroEnd = -1;
  file_->GetZeroizedRange(zeroStart, zeroEnd);
  const int64_t blockSize = cache_->GetBlockSize();
  int64_t pendingStart = -1, pendingEnd = -1;
  // A missing run may span several blocks; only present bytes or the end of the walk flush it.
  // With blocks of 1000 bytes, a walk of 0-2999 where just 1000-1499 is present queues 0-999 and
  // 1500-2999.
  auto addMissing = [&](int64_t first, int64_t last) {
    if (pendingStart < 0) pendingStart = first;
    pendingEnd = last;
  };
  auto flush = [&] {
    if (pendingStart < 0) return;
    WriteFormat(kDetail, "\tunavailable %lld bytes at %lld", LogInt(pendingEnd - pendingStart + 1),
                LogInt(pendingStart));
    queueRun(pendingStart, pendingEnd);
    pendingStart = -1;
  };
  SharedLock& lock = file_->BlockLock();
  // Taken while Enqueue holds the queue mutex, so code holding the block lock must not wait for
  // that mutex.
  lock.LockRead();
  int64_t position = from;
  while (position < to) {
    if (zeroStart >= 0 && position >= zeroStart && position <= zeroEnd) {
      flush();
      position = zeroEnd + 1;
      continue;
    }
    const int64_t key = position - position % blockSize;
    int64_t limit = std::min(to, key + blockSize);
    if (zeroStart > position) limit = std::min(limit, zeroStart);
    CacheBlock** found = file_->Blocks().Get(key);
    if (found == nullptr || *found == nullptr) {
      WriteFormat(kDetail, "block at %lld is not available", LogInt(key));
      addMissing(position, limit - 1);
      position = limit;
      continue;
    }
    CacheBlock* block = *found;
    WriteFormat(kDetail, "block at %lld found (%x)", LogInt(key), block->GetFullness());
    while (position < limit) {
      int64_t runStart = 0, runCount = 0;
      if (!block->FindAvailableRange(position, &runStart, &runCount) || runStart >= limit) {
        addMissing(position, limit - 1);
        position = limit;
        break;
      }
      // The present run can begin before position; only what lies from there on counts. Any gap in
      // front of the run joins the missing run before flush closes it.
      runStart = std::max(runStart, position);
      if (runStart > position) addMissing(position, runStart - 1);
      flush();
      position = std::min(limit, runStart + runCount);
    }
  }
  lock.UnlockRead();
  flush();
}

void FileReader::QueueRun(int64_t first, int64_t last, int owned, CountdownEvent*& event) {
  WriteFormat(kDetail, "enqueueing %lld - %lld (%lld)", LogInt(first), LogInt(last),
              LogInt(last - first + 1));
  if (event == nullptr) {
    event = new CountdownEvent;
    event->Init(0);
    if (owned) owned_events_.emplace_back(event);
  }
  // A run is entered at both ends, each naming the other: 100-199 gives 100 the other end 199, and
  // 199 the other end 100. A one-byte run has a single entry.
  AddWaiter(first, event, last);
  if (last != first) AddWaiter(last, event, first);
  // Blocking: a busy event must not be reset to a count that forgets parts.
  event->AddCount(1);
}

// Index of the first item at or after position, or the queue's size; queue_ must stay sorted and
// hold one item per position.
size_t FileReader::SearchIndex(int64_t position) const {
  auto found = std::lower_bound(
      queue_.begin(), queue_.end(), position,
      [](const std::unique_ptr<ReadQueueItem>& item, int64_t at) { return item->position < at; });
  return static_cast<size_t>(found - queue_.begin());
}

void FileReader::AddWaiter(int64_t position, CountdownEvent* event, int64_t otherEnd) {
  size_t index = SearchIndex(position);
  if (index == queue_.size() || queue_[index]->position != position) {
    auto item = std::make_unique<ReadQueueItem>();
    item->position = position;
    queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  }
  queue_[index]->waiters[event] = otherEnd;
}

void FileReader::RemoveWaiter(int64_t position, CountdownEvent* event) {
  size_t index = SearchIndex(position);
  if (index == queue_.size() || queue_[index]->position != position) return;
  queue_[index]->waiters.erase(event);
  if (queue_[index]->waiters.empty())
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(index));
}

// The event is kept rather than deleted, since queue entries may still point to it. Events
// enqueued as owned must not come here, or two owners would delete them.
void FileReader::Release(CountdownEvent* event) {
  if (event == nullptr) return;
  RecursiveMutexGuard guard(queue_mutex_);
  owned_events_.emplace_back(event);
}

void FileReader::Exclude(int64_t position, int64_t count) {
  if (count < 1) return;
  RecursiveMutexGuard guard(queue_mutex_);
  if (queue_.empty()) return;
  ExcludeRange(position, position + count - 1);
}

void FileReader::ExcludeRange(int64_t first, int64_t last) {
  WriteFormat(kDetail, "excluding %lld - %lld (%lld)", LogInt(first), LogInt(last),
              LogInt(last - first + 1));
  DumpQueue(nullptr);
  struct Hit {
    CountdownEvent* event;
    int64_t first;
    int64_t last;
  };
  // Every unsignalled waiter ends at or after first; those that start at
  // or before last meet the range.
  std::vector<Hit> hits;
  // Looks at the end entries only, so each waiting run is found once. Hits are collected first
  // because the changes below move queue_ items.
  for (size_t i = SearchIndex(first); i < queue_.size(); ++i) {
    const ReadQueueItem& item = *queue_[i];
    for (const auto& [event, otherEnd] : item.waiters) {
      if (item.position < otherEnd || otherEnd > last || event->IsSet()) continue;
      hits.push_back({event, otherEnd, item.position});
    }
  }
  for (const Hit& hit : hits) {
    RemoveWaiter(hit.first, hit.event);
    RemoveWaiter(hit.last, hit.event);
    // What is left of a run is queued again. Excluding 120-149 from 100-199 leaves 100-119 and
    // 150-199, so the count goes up by one; from 130-199 only 150-199 stays and the count is
    // unchanged; 125-140 is covered whole and signals once.
    const bool before = hit.first < first;
    const bool after = hit.last > last;
    if (before) {
      AddWaiter(hit.first, hit.event, first - 1);
      AddWaiter(first - 1, hit.event, hit.first);
    }
    if (after) {
      AddWaiter(last + 1, hit.event, hit.last);
      AddWaiter(hit.last, hit.event, last + 1);
    }
    if (before && after) {
      hit.event->AddCount(1);  // now two parts
    } else if (!before && !after) {
      hit.event->Signal(1);
    }
  }
  DumpQueue("Finished excluding");
}

void FileReader::ClearQueueFrom(int64_t position) {
  if (queue_.empty()) return;
  WriteFormat(kDetail, "clearing queue starting from position %lld", LogInt(position));
  // Every live run has an entry at its last byte, so the last item marks how far to exclude; a run
  // that starts before position keeps its front.
  const int64_t last = queue_.back()->position;
  if (last >= position) ExcludeRange(position, last);
}

void FileReader::ClearAll() {
  auto wake = [](CountdownEvent* event) {
    // An event can appear under several positions; after the first wake its count is 0 and it is
    // left alone. The events are deleted only after the queue entries that point to them are gone.
    int count = event->GetCount();
    if (count > 0) event->Signal(count);
  };
  for (auto& item : queue_)
    for (const auto& entry : item->waiters) wake(entry.first);
  for (auto& event : owned_events_) wake(event.get());
  queue_.clear();
  owned_events_.clear();
  slots_.clear();
}

bool FileReader::IsStartFor(const ReadQueueItem& item, CountdownEvent* event, int64_t otherEnd) {
  return item.position <= otherEnd && !event->IsSet();
}

bool FileReader::IsDone(const ReadQueueItem& item) {
  for (const auto& entry : item.waiters)
    if (!entry.first->IsSet()) return false;
  return true;
}

int FileReader::FindStartItem(int64_t from, int slot) {
  for (size_t i = SearchIndex(from); i < queue_.size();) {
    const ReadQueueItem& item = *queue_[i];
    if (IsDone(item)) {
      // Finished items are dropped on the way, and i stays, as the next item moves into its place.
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    bool start = false;
    for (const auto& [event, otherEnd] : item.waiters) start |= IsStartFor(item, event, otherEnd);
    // A start inside a chunk another task is reading now is served by it.
    for (size_t j = 0; start && j < slots_.size(); ++j) {
      const Slot& other = slots_[j];
      // Slot ends are included: with another slot at 1000-1999, a start at 1500 is skipped and one
      // at 2000 can be taken. The caller's own slot does not block it.
      if (static_cast<int>(j) != slot && other.start >= 0 && other.end >= other.start &&
          item.position >= other.start && item.position <= other.end)
        start = false;
    }
    if (start) return static_cast<int>(i);
    ++i;
  }
  return -1;
}

// End entries count as well, so this is true for a run that starts before position and ends after
// it, which FindStartItem would not return.
bool FileReader::HasItemAtOrAfter(int64_t position) {
  for (size_t i = SearchIndex(position); i < queue_.size(); ++i)
    if (!IsDone(*queue_[i])) return true;
  return false;
}

void FileReader::DumpQueue(const char* heading) {
  if (GetLogLevel() < kDetail) return;
  if (heading != nullptr) Write(kDetail, heading);
  for (const auto& item : queue_) {
    WriteFormat(kDetail, "\tQueue position: %lld", LogInt(item->position));
    for (const auto& [event, otherEnd] : item->waiters)
      WriteFormat(kDetail, "\t\tposition: %lld, count: %d", LogInt(otherEnd), event->GetCount());
  }
}

int FileReader::GetError() {
  int code = error_.load();
  return code != 0 ? code : cache_->GetBackendError();
}

bool FileReader::HasError() {
  return error_.load() != 0 || cache_->IsBackendFailed();
}

void FileReader::ResetError() {
  error_.store(0);
}

void FileReader::SetError(int code) {
  RecursiveMutexGuard guard(queue_mutex_);
  if (!IsTransientError(code)) error_.store(code);
  // Excludes the whole queue, so waiters wake instead of waiting for data that will not come.
  ClearQueueFrom(0);
}

int FileReader::GetLastRoundError() {
  return last_round_error_.load();
}

}  // namespace corvenna
