// TestVaultSink: a VaultEventSink for tests, installed on one VaultObject.
// It records every event with its parameters and answers the events as an
// application would: storage from in-memory byte vectors kept by name, the
// application cipher with a reversible byte transform, the application
// codec with zlib, password hashing and key derivation with a fixed mixing
// function, and file passwords and progress as the test sets them. A
// failure planned for an event is reported as the handler's event error.
//
// The sink must outlive every use of the vault it is installed on. All
// calls are serialised on one recursive mutex, so events may come from any
// thread and a handler may call back into the vault; the test reads the
// public fields only while no vault call runs.
#ifndef CORVENNA_TESTS_VAULT_API_COMPONENT_SUPPORT_TEST_VAULT_SINK_H_
#define CORVENNA_TESTS_VAULT_API_COMPONENT_SUPPORT_TEST_VAULT_SINK_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vault/api/vault_events.h"
#include "vault/api/vault_object.h"

namespace corvenna {

// One event as it arrived: the value of each int and int64 slot (a pointer
// slot holds its address, a text slot 0) and the text of each text slot
// ("" elsewhere), in slot order.
struct RecordedVaultEvent {
  int id;
  std::vector<int64_t> values;
  std::vector<std::string> texts;
};

class TestVaultSink : public VaultEventSink {
 public:
  // Installs itself as the vault's sink.
  explicit TestVaultSink(VaultObject& vault);
  ~TestVaultSink() override;

  int FireEvent(const EventSchema& event, EventParams params) override;

  // The events recorded so far with `id`, and all ids in order.
  std::vector<RecordedVaultEvent> EventsOf(int id);
  std::vector<int> EventIds();
  void ClearEvents();
  // The modes of the StorageOpen events seen, in order.
  std::vector<int> StorageOpenModes();

  // Storage: every named byte vector and what the open streams see.
  std::map<std::string, std::vector<uint8_t>> files;
  // Room the storage may still grow by (StorageGetFreeSpace).
  int64_t free_space = int64_t{1} << 40;
  // Writes fail with write_error once write_failures_after more writes
  // have passed; a negative count never fails.
  int write_error = 5;  // EIO
  int write_failures_after = -1;
  // StorageOpen answers success without a handle.
  bool open_gives_no_handle = false;

  // FilePasswordNeeded: the password copied into the handler's buffer, the
  // bytes written (-1: the password with its terminator, at most the
  // buffer), the seconds answered (-1: left as asked) and a give-up result.
  std::string file_password;
  int file_password_bytes = -1;
  int remember_seconds = -1;
  int file_password_result = 0;

  // BeforeCopyItem: items whose source path ends with this are skipped.
  std::string skip_copy_item;

  // Progress: the stop answer once this many Progress events came (-1 never).
  int stop_after_progress = -1;

  // The next event with this id fails with the event error code (and its
  // result answer stays 0): as a front reports a failing handler.
  int fail_event_id = 0;
  int fail_event_code = 0;
  // Every event with this id fails, not only the next.
  bool fail_event_always = false;

  // Called with each event's id after it was answered, as a handler that
  // calls back into the vault.
  std::function<void(int id)> on_event;

 private:
  struct OpenStream {
    std::string name;
    bool read_only;
  };

  void Record(const EventSchema& event, EventParams params);
  bool TakePlannedFailure(int id);
  void Answer(int id, EventParams params);
  void StorageOpen(EventParams params);
  int StorageRead(int64_t handle, int64_t offset, void* buffer, int count);
  int StorageWrite(int64_t handle, int64_t offset, const void* buffer, int count);
  std::vector<uint8_t>* Bytes(int64_t handle);
  void FilePasswordNeeded(EventParams params);
  void Progress(EventParams params);

  VaultObject& vault_;
  std::recursive_mutex mutex_;
  std::vector<RecordedVaultEvent> events_;
  std::map<int64_t, OpenStream> streams_;
  int64_t next_handle_ = 100;
  int progress_seen_ = 0;
};

// The transform the sink's cipher applies; its own inverse.
void TestCipherTransform(const uint8_t* key, int keyLength, const uint8_t* unit, int unitLength,
                         uint8_t* data, int length);

}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_API_COMPONENT_SUPPORT_TEST_VAULT_SINK_H_
