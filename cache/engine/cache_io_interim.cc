// Stand-ins for the cached-file I/O that is being built in parts; each part
// removes its own when it lands, and the file goes with the last one.
#include "cache/engine/cache_file.h"
#include "cache/engine/file_reader.h"
#include "foundation/base/result_codes.h"

#define CORVENNA_INTERIM __attribute__((weak))

namespace corvenna {

// ---- Reader ----
CORVENNA_INTERIM FileReader::FileReader(CacheFile* file) : cache_(nullptr), file_(file) {}
CORVENNA_INTERIM FileReader::~FileReader() {}
CORVENNA_INTERIM CountdownEvent* FileReader::Enqueue(int64_t, int64_t, int) {
  return nullptr;
}
CORVENNA_INTERIM void FileReader::Release(CountdownEvent* event) {
  delete event;
}
CORVENNA_INTERIM void FileReader::Exclude(int64_t, int64_t) {}
CORVENNA_INTERIM int FileReader::Stop() {
  return 0;
}
CORVENNA_INTERIM bool FileReader::RunQueuedTasksHere() {
  return false;
}
CORVENNA_INTERIM bool FileReader::IsRunning() {
  return false;
}
CORVENNA_INTERIM int FileReader::GetError() {
  return error_.load();
}
CORVENNA_INTERIM bool FileReader::HasError() {
  return error_.load() != 0;
}
CORVENNA_INTERIM void FileReader::ResetError() {
  error_.store(0);
}
CORVENNA_INTERIM void FileReader::SetError(int code) {
  error_.store(code);
}
CORVENNA_INTERIM int FileReader::GetLastRoundError() {
  return 0;
}
CORVENNA_INTERIM int FileReader::TaskEntry(void*) {
  return 0;
}

}  // namespace corvenna
