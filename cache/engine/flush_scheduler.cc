// The cache's one thread that starts delayed writer rounds when their delay
// ends. It calls a writer only with its own mutex released, and Cancel
// waits for such a call, so that a writer can be deleted safely.
#include <chrono>

#include "cache/engine/file_writer.h"
#include "foundation/base/time_helpers.h"

namespace corvenna {

namespace {

int64_t NowTick() {
  return static_cast<int64_t>(GetTickMillis());
}

}  // namespace

FlushScheduler::FlushScheduler() : thread_([this] { Run(); }) {}

FlushScheduler::~FlushScheduler() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    due_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void FlushScheduler::Schedule(FileWriter* writer, int64_t delaySeconds) {
  const int64_t due = NowTick() + delaySeconds * 1000;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    auto found = due_.find(writer);
    if (found != due_.end() && found->second <= due) return;
    due_[writer] = due;
  }
  changed_.notify_all();
}

void FlushScheduler::Cancel(FileWriter* writer) {
  std::unique_lock<std::mutex> lock(mutex_);
  due_.erase(writer);
  // The start being run on this very thread would wait for itself.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  changed_.wait(lock, [&] { return starting_ != writer; });
}

void FlushScheduler::Remove(FileWriter* writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  due_.erase(writer);
}

bool FlushScheduler::IsScheduled(FileWriter* writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  return due_.count(writer) != 0 || starting_ == writer;
}

void FlushScheduler::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto next = due_.begin();
    for (auto it = due_.begin(); it != due_.end(); ++it)
      if (it->second < next->second) next = it;
    const int64_t wait = next->second - NowTick();
    if (wait > 0) {
      changed_.wait_for(lock, std::chrono::milliseconds(wait));
      continue;
    }
    FileWriter* writer = next->first;
    due_.erase(next);
    starting_ = writer;
    lock.unlock();
    writer->StartDelayedRound();
    lock.lock();
    starting_ = nullptr;
    changed_.notify_all();
  }
}

}  // namespace corvenna
