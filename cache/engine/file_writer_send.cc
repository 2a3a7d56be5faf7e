// Sending one fragment of changed data, and fetching the bytes a fragment
// needs that are not present locally.
//
// A fragment leaves the queue when it is read from the blocks, but its bytes
// stay changed there until the backend accepted them: a crash during a slow
// call, or a save of the blocks meanwhile, keeps them to be sent again. Once
// the call returned, the accepted bytes are marked unchanged, except those
// written (and so queued again) during the call; the rest goes back into the
// queue.
#include <algorithm>
#include <new>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/file_reader.h"
#include "cache/engine/file_writer.h"
#include "cache/engine/file_writer_round.h"
#include "foundation/base/result_codes.h"
#include "foundation/base/time_helpers.h"
#include "foundation/sync/countdown_event.h"

namespace corvenna {

namespace {

constexpr int kSerializeFileBackend = 2;
constexpr long kReaderPollMs = 50;

bool IsSuccessResult(int result) {
  return result == 0 || (result >= 0x80 && result <= 0x83);
}

// The backend took the bytes it reported, even when it reported fewer than
// it was given.
bool IsAcceptedResult(int result) {
  return IsSuccessResult(result) || result == kBackendResultShort;
}

}  // namespace

bool FileWriter::Buffer::Allocate(int64_t bytes) {
  if (size >= bytes) return true;
  data.reset(new (std::nothrow) char[static_cast<size_t>(bytes)]);
  size = data ? bytes : 0;
  return data != nullptr;
}

// ---- Queue views (queue mutex held) ----

bool FileWriter::NextFragment(bool random, bool joining, Fragment& fragment) {
  const int64_t size = file_->GetSize();
  if (queue_.empty() || queue_.front().first >= size) return false;
  const int64_t block = write_block_size_.load();
  const ChangedRange& first = queue_.front();
  fragment.position = random ? first.first : first.first / block * block;
  fragment.count = block;
  const int64_t block_last = fragment.position + block - 1;
  if (joining && first.last <= block_last) {
    int64_t end = first.last;
    for (size_t i = 1; i < queue_.size() && queue_[i].first <= end + 1; ++i)
      end = std::min(std::max(end, queue_[i].last), block_last);
    fragment.count = end - fragment.position + 1;
  }
  return true;
}

FileWriter::Outlook FileWriter::LookAhead(const Fragment& fragment, int64_t size, int64_t endMark) {
  Outlook outlook;
  const int64_t last = fragment.position + fragment.count - 1;
  outlook.emptied = true;
  for (const ChangedRange& range : queue_) {
    if (range.first < size && range.last >= endMark) outlook.reachesEnd = true;
    if (range.first < fragment.position || range.last > last) outlook.emptied = false;
  }
  return outlook;
}

int FileWriter::MarkAccepted(int64_t position, int64_t count) {
  int64_t at = position;
  const int64_t end = position + count;
  int result = 0;
  for (const ChangedRange& range : queue_) {
    if (at >= end) break;
    if (range.last < at) continue;
    if (range.first >= end) break;
    if (range.first > at) {
      int marked = file_->MarkRangeUnchanged(at, range.first - at);
      if (result == 0) result = marked;
    }
    at = std::max(at, range.last + 1);
  }
  if (at < end) {
    int marked = file_->MarkRangeUnchanged(at, end - at);
    if (result == 0) result = marked;
  }
  return result;
}

// ---- Local data ----

int FileWriter::WaitForLocalData(Round* round, int64_t position, int64_t count, bool testFirst) {
  if (count <= 0) return 0;
  WriteFormat(kDetail, "\tchecking if all data available in range %lld to %lld", LogInt(position),
              LogInt(position + count - 1));
  if (file_->IsLocal()) return 0;
  if (testFirst && file_->IsRangeAvailable(position, count)) return 0;
  return WaitForReader(round, position, count);
}

// The reader's task may wait for a pool worker that every writer holds, so
// this thread runs it when no worker took it yet.
int FileWriter::WaitForReader(Round* round, int64_t position, int64_t count) {
  Write(kDetail, "\t\tnot all data available -> waiting for the reader");
  FileReader* reader = file_->GetReader();
  CountdownEvent* event = file_->RequestRange(position, count, 0);
  if (event != nullptr) {
    while (!event->IsSet() && !IsCancelled(round)) {
      if (reader != nullptr) reader->RunQueuedTasksHere();
      event->GetWaitEvent()->Wait(kReaderPollMs);
    }
    if (!event->IsSet()) {
      // Handed back unwaited: the reader deletes it when its queue clears.
      reader->Release(event);
      return kCacheInternalOperationCanceled;
    }
    file_->ReleaseWaitEvent(event);
  }
  if (IsCancelled(round)) return kCacheInternalOperationCanceled;
  Write(kDetail, "\t\tsignal from the reader received; checking for reader error");
  file_->CheckReaderError();
  if (file_->IsRangeAvailable(position, count)) return 0;
  // Sending what is not there would overwrite the remote's bytes.
  int error = reader != nullptr ? reader->GetError() : 0;
  if (error == 0 && reader != nullptr) error = reader->GetLastRoundError();
  return error != 0 ? error : kCacheInternalIoFailed;
}

// ---- One fragment ----

int FileWriter::SendFragment(Round* round, const Send& send, Buffer& buffer, int64_t& written,
                             bool& sizeChanged) {
  written = 0;
  sizeChanged = false;
  int result = TakeFragment(send, buffer, sizeChanged);
  if (result != 0 || sizeChanged) return result;
  if (IsCancelled(round)) {
    Queue(send.position, send.count);
    return kCacheInternalOperationCanceled;
  }
  int done = 0;
  int backend_result = 0;
  int returned = CallBackend(send, buffer, done, backend_result);
  written = std::max<int64_t>(0, std::min<int64_t>(send.count, done));
  if (returned == 0 && backend_result == 0 && done < send.bytes)
    backend_result = kBackendResultShort;
  SettleFragment(send, returned, backend_result, written);
  if (returned != 0) return returned;
  result = MapResult(backend_result);
  if (result != 0) return result;
  return IsCancelled(round) ? kCacheInternalOperationCanceled : 0;
}

int FileWriter::TakeFragment(const Send& send, Buffer& buffer, bool& sizeChanged) {
  RecursiveMutexGuard guard(queue_mutex_);
  if (file_->GetSize() != send.size) {
    sizeChanged = true;
    return 0;
  }
  // Bytes purged since they were waited for would go out as whatever the
  // blocks read for them now.
  if (!file_->IsRangeAvailable(send.position, send.count)) {
    WriteFormat(kFailure, "Data of the fragment at %lld is no longer available",
                LogInt(send.position));
    return kCacheInternalIoFailed;
  }
  Write(kDetail, "\tremoving the fragment from the queue");
  RemoveRange(send.position, send.count);
  Write(kDetail, "\tthe fragment removed");
  Write(kDetail, "\treading data to a buffer");
  std::fill(buffer.data.get() + send.count, buffer.data.get() + send.bytes, 0);
  int result =
      file_->CopyFromBlocks(send.position, buffer.data.get(), 0, static_cast<int>(send.count));
  if (result != 0) {
    AddRange(send.position, send.count);
    WriteFormat(kFailure,
                "\texception occurred; restoring changed data and adding fragment to the queue %d",
                result);
    return result;
  }
  Write(kDetail, "\tdata read");
  return 0;
}

// The backend mutex is held only in its serialisation mode.
int FileWriter::CallBackend(const Send& send, Buffer& buffer, int& done,
                            int& result) CORVENNA_NO_THREAD_SAFETY_ANALYSIS {
  cache_->MarkWriteActivity(file_);
  const bool serialize = cache_->GetSerializationMode() == kSerializeFileBackend;
  if (serialize) file_->BackendMutex().Lock();
  last_flags_sent_.store(send.flags);
  int returned = cache_->CallWriteData(file_->GetFileId(), file_->GetFileContext(), send.size,
                                       send.position, buffer.data.get(), send.bytes,
                                       static_cast<int>(send.flags), &done, &result);
  if (serialize) file_->BackendMutex().Unlock();
  last_write_tick_.store(cache_->NowTickMillis());
  return returned;
}

void FileWriter::SettleFragment(const Send& send, int returned, int result, int64_t written) {
  RecursiveMutexGuard guard(queue_mutex_);
  if (returned != 0 || !IsAcceptedResult(result)) {
    AddRange(send.position, send.count);
    WriteFormat(kFailure,
                "\texception occurred; restoring changed data and adding fragment to the queue %d",
                returned != 0 ? returned : result);
    return;
  }
  if (int marked = MarkAccepted(send.position, written))
    WriteFormat(kWarning, "\taccepted data stays changed (%d)", marked);
  if (written < send.count) {
    AddRange(send.position + written, send.count - written);
    WriteFormat(kDetail,
                "\tnot all data was written (%lld); restoring changed data and adding fragment "
                "to the queue",
                LogInt(written));
  }
}

int FileWriter::MapResult(int result) {
  if (IsSuccessResult(result)) return 0;
  if (result == kBackendResultFileFailure) {
    Write(kFailure, "File backend failure");
    return kCacheInternalHandlerFileError;
  }
  Write(kFailure, "General backend failure");
  return kCacheInternalHandlerError;
}

int FileWriter::SendClosingCall() CORVENNA_NO_THREAD_SAFETY_ANALYSIS {
  const bool serialize = cache_->GetSerializationMode() == kSerializeFileBackend;
  if (serialize) file_->BackendMutex().Lock();
  int done = 0;
  int result = 0;
  last_flags_sent_.store(kRequestClosing);
  int returned =
      cache_->CallWriteData(file_->GetFileId(), file_->GetFileContext(), file_->GetSize(), 0,
                            nullptr, 0, kRequestClosing, &done, &result);
  if (serialize) file_->BackendMutex().Unlock();
  if (returned != 0) return returned;
  return MapResult(result);
}

}  // namespace corvenna
