// The writer's round: its task and the source that cancels it. Shared by the
// writer's own sources only.
#ifndef CORVENNA_CACHE_ENGINE_FILE_WRITER_ROUND_H_
#define CORVENNA_CACHE_ENGINE_FILE_WRITER_ROUND_H_

#include <atomic>
#include <memory>

#include "cache/engine/file_writer.h"

namespace corvenna {

struct FileWriter::Round {
  FileWriter* writer = nullptr;
  // The source outlives the task, whose token refers to it.
  std::unique_ptr<CancellationSource> cancel;
  std::unique_ptr<Task> task;
  // The task's function has returned; only its completion is left.
  std::atomic<bool> ended{false};
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_ENGINE_FILE_WRITER_ROUND_H_
