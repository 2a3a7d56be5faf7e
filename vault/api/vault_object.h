// VaultObject: the class through which the class-based code uses one vault.
// It keeps the settings a vault needs before it is created or opened, drives
// the engine's C interface (vault/api/vault_c_api.h) to create, open,
// configure and close it, records each failure as the calling thread's last
// error with its fixed text, and installs the hooks that turn the engine's
// requests into the vault's events (vault/api/vault_events.h). CacheVault is
// the cache's storage vault.
//
// Ownership: the object owns the engine context of its open vault, its
// stored texts (the password buffers are wiped before release), its search
// records and the queue that keeps getter results alive. It does not own the
// streams in its stream list; each stream registers at construction and
// unregisters at destruction, and a stream may outlive the object.
//
// Thread safety: several threads may call one object once it is open; the
// engine serialises the work inside the vault. Open and the setters run on
// one thread with no other call in flight; settings are plain fields. Close
// waits for every call in flight (VaultCall) before it frees anything. Last
// errors are per thread (ComponentCore).
#ifndef CORVENNA_VAULT_API_VAULT_OBJECT_H_
#define CORVENNA_VAULT_API_VAULT_OBJECT_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/mutex.h"
#include "foundation/base/owned_memory.h"
#include "foundation/base/thread_annotations.h"
#include "foundation/component/component_core.h"
#include "foundation/component/event_schema.h"
#include "foundation/component/stream.h"
#include "foundation/sync/deferred_free_queue.h"
#include "foundation/sync/thread_notify.h"
#include "vault/api/vault_c_api.h"
#include "vault/api/vault_error_text.h"
#include "vault/api/vault_events.h"
#include "vault/storage/plat_threads.h"

namespace corvenna {

class CacheObject;
class ConfigStatement;

// Guards the stream lists of every vault object and the close of every
// vault file stream. Recursive, and usable for the whole life of the
// process: it is never destroyed, so a static teardown followed by a new
// start-up finds it working.
extern PlatMutex VaultStreamLock;

// The library's load and the exported StaticInit run the first; the second
// is its teardown. Both may run more than once.
void VaultComponentStaticInit();
void VaultComponentStaticDestroy();

// What a vault sees of each stream in its list (VaultFileStream).
class VaultStreamEntry {
 public:
  // The stream's own Close; VaultObject::Close calls it with VaultStreamLock
  // held.
  virtual int CloseStream() = 0;
  // The vault is being destroyed: the stream must not reach it again.
  // Called with VaultStreamLock held.
  virtual void ForgetVault() = 0;

 protected:
  ~VaultStreamEntry() = default;
};

// A text setting in both forms: the 8-bit copy that getters return and the
// UTF-16 copy that the engine gets (from VaultApiTextFromLocale).
struct VaultTextSetting {
  OwnedText local;
  std::unique_ptr<char16_t, FreeDeleter> wide;

  bool IsEmpty() const { return !local || local.get()[0] == '\0'; }
  // Bytes of the UTF-16 text without its terminator; 0 when none.
  uint32_t WideBytes() const;
  // Releases both copies, first zero-filling them when `wipe`.
  void Release(bool wipe);
};

// The open searches of one vault. A handle is a slot's index plus 1; a slot
// is in use from Take until Free. A record is pinned while a call works on
// it, and Free and CloseAll wait for its pins to end, so no search call
// uses a freed record. Any thread; the table's mutex is the search lock.
class VaultSearchTable {
 public:
  using CloseRecord = int (*)(void* context, FindData* record);

  VaultSearchTable() = default;
  ~VaultSearchTable();
  VaultSearchTable(const VaultSearchTable&) = delete;
  VaultSearchTable& operator=(const VaultSearchTable&) = delete;

  // Takes the free slot with the highest index, or appends a new one; the
  // record is zeroed and comes pinned (Unpin when the first engine call has
  // returned). 0, or 12 when memory ran out: handle -1, record null.
  int Take(int64_t& handle, FindData*& record);
  // The record of a slot in use, pinned; null (nothing pinned) for a handle
  // below 1, above the count, naming a free slot or one being freed.
  FindData* Pin(int64_t handle);
  void Unpin(int64_t handle);
  // Marks the slot as being freed, waits until it has no pins, calls
  // close(context, record) unless close is null, and frees the slot. 9 for a
  // handle Pin refuses (nothing else happens); otherwise close's result.
  int Free(int64_t handle, CloseRecord close, void* context);
  // Free for every slot in use, then drops every record (count 0).
  void CloseAll(CloseRecord close, void* context);
  int Count();
  int CountInUse();

 private:
  struct Slot {
    FindData record{};
    bool in_use = false;
    bool freeing = false;
    int pins = 0;
  };
  Slot* SlotLocked(int64_t handle) CORVENNA_REQUIRES(mutex_);
  int FreeLocked(MutexLock& lock, Slot& slot, CloseRecord close, void* context)
      CORVENNA_REQUIRES(mutex_);

  Mutex mutex_;
  std::condition_variable unpinned_;
  std::vector<std::unique_ptr<Slot>> slots_ CORVENNA_GUARDED_BY(mutex_);
};

class VaultObject : public ComponentCore {
 public:
  // The PageCacheSize that leaves the engine's page cache as it is.
  static constexpr uint32_t kDefaultPageCacheBytes = 0x1000000;

  VaultObject();
  ~VaultObject() override;
  VaultObject(const VaultObject&) = delete;
  VaultObject& operator=(const VaultObject&) = delete;

  // ComponentCore::Reset, then the settings' reset values (creator "Tarv
  // Vault"); 1, or 0 when the base reset failed. An open vault stays open.
  int Reset();

  // 0 when a vault is open (and no Close has begun), else -15.
  int RequireOpen();
  // 0 when none is open, else -14.
  int RequireClosed();
  // Records code and VaultErrorText(code) as the calling thread's last
  // error; returns code.
  int SetVaultError(int code);

  int ApplyConfig(ConfigStatement* statement, const char*& result) override;

  // Open modes: 0 create (-41 when the host file exists), 1 create over an
  // existing file, 2 open (-40 when it is missing), any other open or
  // create. With storage hooks 0 and 1 create and others open, untested.
  // journalingMode: 0 none, 1 journaling, 2 full journaling.
  int Open(int openMode, int journalingMode);
  // The vault is closed whatever the engine answers; its first error is
  // recorded and returned. Searches are ended and listed streams closed
  // first (they stay listed, closed). -15 when none is open; EDEADLK (and
  // nothing changes) on a thread inside one of this vault's calls, such as
  // an event handler, since Close would wait for itself.
  int Close(int ignored);
  int CloseVault() { return Close(1); }
  int IsOpen() const { return is_open_.load(std::memory_order_acquire); }
  int StorageExists();
  int BeforeOpen() { return 0; }

  // Settings. Setters return 0 or a code, recorded as the last error.
  int GetAutoCompactPercent() const { return auto_compact_percent_; }
  int SetAutoCompactPercent(int percent);
  int GetAutoCompactDelay() const { return auto_compact_delay_; }
  int SetAutoCompactDelay(int milliseconds);
  int GetUseStorageHooks() const { return use_storage_hooks_; }
  int SetUseStorageHooks(int value);
  int GetOpenModeFlag() const { return open_mode_flag_; }
  int SetOpenModeFlag(int value);
  int GetDefaultFileCompression() const { return default_file_compression_; }
  int SetDefaultFileCompression(int compression);
  int GetDefaultFileCompressionLevel() const { return default_file_compression_level_; }
  int SetDefaultFileCompressionLevel(int level);
  const char* GetFileName() const;
  int SetFileName(const char* name);
  int GetDefaultFileEncryption() const { return default_file_encryption_; }
  int SetDefaultFileEncryption(int mode);
  const char* GetFilePassword() const;
  int SetFilePassword(const char* password);
  const char* GetNewFilePassword() const;
  int SetNewFilePassword(const char* password);
  // Null when none is stored.
  const char* GetCreator() const;
  int SetCreator(const char* creator);
  int GetMaxNonPagedNameLength() const { return max_non_paged_name_length_; }
  int SetMaxNonPagedNameLength(int length);
  // From the engine while open, the stored value while closed.
  int GetMaximumSize(int64_t& bytes);
  int SetMaximumSize(int64_t bytes);
  int GetMinimumSize(int64_t& bytes);
  int SetMinimumSize(int64_t bytes);
  int GetPageSize() const { return page_size_; }
  int SetPageSize(int bytes);
  int GetPartSize() const { return part_size_; }
  int SetPartSize(int bytes);
  uint32_t GetPageCacheSize() const { return page_cache_size_; }
  int SetPageCacheSize(uint32_t bytes);
  int GetPathSeparator() const { return path_separator_; }
  int SetPathSeparator(int separator);
  int GetReadOnly() const { return read_only_; }
  int SetReadOnly(int value);
  int GetContextOption() const { return context_option_; }
  int SetContextOption(int value);
  int GetBufferedIo() const { return buffered_io_; }
  int SetBufferedIo(int value);
  int GetAllowMoveStreamsBetweenFiles() const { return allow_move_streams_; }
  int SetAllowMoveStreamsBetweenFiles(int value);
  int GetEncryptionMode() const { return encryption_mode_; }
  int SetEncryptionMode(int mode);
  const char* GetPassword() const;
  int SetPassword(const char* password);
  int64_t GetUserValue() const { return user_value_; }
  int SetUserValue(int64_t value);

  // Queries of the open vault (-15 while closed).
  int GetFreeSpace(int64_t& bytes);
  int GetSizeWithGrowth(int64_t& bytes);
  int GetFreeSpaceWithoutGrowth(int64_t& bytes);
  int GetVaultSize(int64_t& bytes);
  int GetStateBit1(int& set);
  int GetCreationTime(int64_t& ticks);
  int Resize(int64_t bytes);
  // Open or closed: the state word of VaultApiGetInfo, or of the closed
  // vault's own information.
  int GetStateWord(uint32_t& state);

  // Checks fixed inputs and writes fixed outputs; 0 when every input is as
  // expected, else the number of the first that is not.
  static int VaultSelfTest(const char*& name, int count, const char*& fullName, int& value,
                           int64_t& value64, int64_t& out64, int64_t byValue, int& second,
                           const char*& text);

  // The engine's context of the open vault; null while closed. Use it only
  // inside a VaultCall.
  VaultContext* GetContext() const { return context_.load(std::memory_order_acquire); }
  // The mode of the last successful Open; -1 while none is in effect.
  int GetOpenModeInEffect() const { return open_mode_in_effect_.load(std::memory_order_acquire); }
  ThreadNotify* GetThreadNotify() const { return thread_notify_; }
  DeferredFreeQueue& BufferQueue() { return *buffer_queue_; }
  VaultSearchTable& Searches() { return searches_; }

  // The stream list; each takes VaultStreamLock. Register gives 0 or 12.
  int RegisterStream(VaultStreamEntry* stream);
  void UnregisterStream(VaultStreamEntry* stream);
  int CountStreams();

  // Events. Each tells the sink the code page and raises the event; 0
  // always, and without a sink nothing changes.
  virtual int FirePlatformRequest(int code, int count, void** items, int* sizes);
  virtual int FireRequest2000(int64_t& value);
  virtual int FireRequest2001(int64_t first, int64_t second, void*& pointer);
  virtual int FireRequest2002(void* pointer);
  virtual int ForwardRequest2001(int64_t first, int64_t second, void*& pointer);
  virtual int FireCompressData(void* input, int inputLength, void* output, int& outputLength,
                               int level, int& result);
  virtual int FireDecompressData(void* input, int inputLength, void* output, int& outputLength,
                                 int& result);
  virtual int FireDecryptData(void* key, int keyLength, void* unit, int unitLength, void* vaultId,
                              int vaultIdLength, void* data, int length, int& result);
  virtual int FireEncryptData(void* key, int keyLength, void* unit, int unitLength, void* vaultId,
                              int vaultIdLength, void* data, int length, int& result);
  virtual int FireError(int code, const char* text);
  virtual int FireAfterCopyItem(char* source, char* target, int value, int& result);
  virtual int FireBeforeCopyItem(char* source, char* target, int& attributes, int flag, int& skip,
                                 int& result);
  virtual int FireFilePasswordNeeded(char* fileName, char* password, int& bufferLength,
                                     int& rememberSeconds, int& result);
  virtual int FireHashPassword(void* password, int passwordLength, void* salt, int saltLength,
                               void* out, int outLength, int& result);
  virtual int FireDeriveKey(void* password, int passwordLength, void* salt, int saltLength,
                            void* key, int keyLength, int& result);
  virtual int FireProgress(int operation, char* fileName, int done, int total, int canStop,
                           int& stop);
  virtual int FireStorageClose(int64_t handle, int& result);
  virtual int FireStorageDelete(char* name, int& result);
  virtual int FireStorageFlush(int64_t handle, int& result);
  virtual int FireStorageGetFreeSpace(char* name, int64_t handle, int64_t& bytes, int& result);
  virtual int FireStorageGetSize(int64_t handle, int64_t& size, int& result);
  virtual int FireStorageOpen(char* name, int64_t& handle, int mode, int& readOnly, int& result);
  virtual int FireStorageRead(int64_t handle, int64_t offset, void* buffer, int count, int& result);
  virtual int FireStorageSetSize(int64_t handle, int64_t size, int& result);
  virtual int FireStorageWrite(int64_t handle, int64_t offset, void* buffer, int count,
                               int& result);

  // ---- File, directory, tag and search methods (vault_object_*.cc) ----
  // Each needs an open vault (-15) unless it says otherwise, records a
  // failure as the last error and writes its outputs only on success.
  // Texts are the locale's 8-bit code set. Buffers handed out (tags, links,
  // texts) stay valid for at least ten seconds and are then freed by the
  // object; search texts until the search's next step or close.

  // Mode 0 creates (-5 when the file exists), 1 creates or replaces, 2 opens
  // (-8 when missing), any other opens or creates. The stream writes only
  // when the vault is not read-only.
  int OpenFileEx(const char* path, int mode, int read, int write, int denyRead, int denyWrite,
                 int encryption, const char* password, int compression, int level, int thirdValue,
                 Stream*& stream);
  // OpenFileEx denying others both, with the defaults for new files.
  int OpenFile(const char* path, int mode, int read, int write, const char* password,
               Stream*& stream);
  int OpenRootStream(Stream*& stream);
  int FileExists(const char* path, int& exists);
  // A file with its streams, or an empty directory.
  int DeleteFile(const char* path);
  int MoveFile(const char* from, const char* to, int replace);
  int CreateLink(const char* link, const char* target);
  // The target as stored, or with resolve the full path it leads to.
  int ReadLink(const char* path, int resolve, char*& target);
  int SetFileSize(const char* path, int64_t size, const char* password);
  int SetFileCompression(const char* path, int compression, int level, int thirdValue,
                         const char* password);
  int SetFileEncryption(const char* path, int mode, const char* oldPassword,
                        const char* newPassword);
  int CheckFilePassword(const char* path, const char* password, int& valid);
  // forget: drops the file's key (every key for an empty path); else keeps
  // the file's key for the seconds given.
  int FileKeyCache(const char* path, const char* password, int seconds, int forget);
  int CreateDirectory(const char* path, int withParents);
  int IsDirectoryEmpty(const char* path, int& empty);
  // Needs no vault and records nothing.
  int MatchMask(const char* mask, const char* name, int caseSensitive, int& match);

  // Attributes and times (FileTicks) of the object itself, links not
  // followed.
  int GetFileAttributes(const char* path, int& attributes);
  int SetFileAttributes(const char* path, int attributes);
  int GetFileCompression(const char* path, int& compression);
  int GetFileEncryption(const char* path, int& encryption);
  int GetCreationTime(const char* path, int64_t& ticks);
  int SetCreationTime(const char* path, int64_t ticks);
  int GetModificationTime(const char* path, int64_t& ticks);
  int SetModificationTime(const char* path, int64_t ticks);
  int GetLastAccessTime(const char* path, int64_t& ticks);
  int SetLastAccessTime(const char* path, int64_t ticks);
  int GetFileSize(const char* path, int64_t& size);
  int GetStorageUsed(const char* path, int64_t& bytes);
  static int TicksToNanos(int64_t ticks, int& nanoseconds);
  static int TicksToUnix(int64_t ticks, int64_t& seconds);
  static int UnixToTicks(int64_t seconds, int nanoseconds, int64_t& ticks);

  // Tags: a non-zero number names a numbered tag, number 0 with a name a
  // typed named tag; a number with a name is 22. A tag of 0 bytes reads as
  // a null pointer and size 0.
  int SetFileTag(const char* path, int tagId, const void* data, int size);
  int GetFileTag(const char* path, int tagId, char*& data, int& size);
  // -27 for a missing tag.
  int GetFileTagSize(const char* path, int tagId, int& size);
  int FileTagExists(const char* path, int tagId, const char* tagName, int& exists);
  int DeleteFileTag(const char* path, int tagId, const char* tagName);
  int GetTypedTagType(const char* path, const char* name, int& type);
  int SetBooleanTag(const char* path, const char* name, int value);
  int GetBooleanTag(const char* path, const char* name, int& value);
  int SetIntegerTag(const char* path, const char* name, int64_t value);
  int GetIntegerTag(const char* path, const char* name, int64_t& value);
  int SetDateTag(const char* path, const char* name, int64_t ticks);
  int GetDateTag(const char* path, const char* name, int64_t& ticks);
  int SetStringTag(const char* path, const char* name, const char* value);
  int GetStringTag(const char* path, const char* name, char*& value);
  int SetAnsiStringTag(const char* path, const char* name, const char* value);
  // The value starts as an empty text.
  int GetAnsiStringTag(const char* path, const char* name, char*& value);

  // Searches. A handle is 1 or more, -1 when a first step found nothing
  // (which is no error); a handle that names no open search gives 9. The
  // end of a search is found 0 with result 0. Request bits 0 ask for
  // name, path, attributes, sizes, times and link target.
  int FindFirst(const char* pattern, int attributeMask, int requestBits, int64_t& handle);
  int FindByQuery(const char* directory, const char* query, int requestBits, int64_t& handle);
  int FindNext(int64_t handle, int& found);
  // Waits for calls still reading the search.
  int FindClose(int64_t handle);
  int GetFoundAttributes(int64_t handle, uint32_t& attributes);
  int GetFoundCreationTime(int64_t handle, int64_t& ticks);
  int GetFoundModificationTime(int64_t handle, int64_t& ticks);
  int GetFoundLastAccessTime(int64_t handle, int64_t& ticks);
  int GetFoundSize(int64_t handle, int64_t& size);
  int GetFoundStorageUsed(int64_t handle, int64_t& bytes);
  // Absent texts read as "".
  int GetFoundName(int64_t handle, const char*& name);
  int GetFoundFullPath(int64_t handle, const char*& path);
  int GetFoundLinkTarget(int64_t handle, const char*& target);
  // Fills every output that is not null.
  int GetFoundInfo(int64_t handle, const char** name, const char** fullPath, uint32_t* attributes,
                   int64_t* size, int64_t* creation, int64_t* modification, int64_t* lastAccess,
                   const char** linkTarget, int64_t* storageUsed);

  // The vault as a whole.
  int CheckPassword(const char* password, int& valid);
  int ChangeEncryption(int mode, const char* oldPassword, const char* newPassword);
  // finished: nothing was left to move.
  int Compact(int& finished);
  // Host directory trees copied in and out; each item reaches the Progress
  // event with its path. A null or empty mask takes every name.
  int Import(const char* hostPath, const char* vaultPath, const char* mask, int flags,
             int encryption, const char* password, int compression, int level, int thirdValue);
  int Export(const char* vaultPath, const char* hostPath, const char* mask, int flags,
             const char* password);
  // Of the closed vault (-14 while open), with the stored file name, page
  // size and password; progress, crypto and codec requests become events.
  int CheckAndRepair(int flags);
  // valid 1 when the file (or storage) holds a vault; a file that is none
  // gives 0 with valid 0. -14 while open.
  int IsVaultFile(int& valid);
  // Reserved entries: the engine answers 0 and empty values.
  int ReservedTextCall(const char* text);  // -14 while open
  int ReservedOpenCall();
  int ReservedQuery(int which, int64_t& value);  // which 0, 1 or 2
  int ReservedQueryText(char*& text);

 private:
  template <typename Call>
  int OnOpenVault(Call&& call);
  template <typename Call>
  int OnTypedTag(const char* path, const char* name, Call&& call);
  template <typename Start>
  int StartSearch(int64_t& handle, Start&& start);
  template <typename Read>
  int OnSearch(int64_t handle, Read&& read);
  int ReadFileInfo(const char* path, uint32_t request, FindData* info);
  int WriteFileInfo(const char* path, uint32_t fieldMask, uint32_t attributes, int64_t ticks);
  // Gives the buffer to the buffer queue and out; 12 when it cannot queue.
  int HandOut(std::unique_ptr<void, FreeDeleter> buffer, char*& out);
  // ---- end of the file, directory, tag and search methods ----

 private:
  friend class VaultCall;

  template <int Id, typename... Args>
  int Raise(Args&&... args) {
    constexpr const EventSchema& event = VaultEvent(Id);
    static_assert(ArgumentsFit<Args&&...>(event), "arguments differ from the event's schema");
    VaultEventSink* sink = SinkForEvent();
    if (!sink) return 0;
    auto params = ParamAddresses(args...);
    sink->FireEvent(event, EventParams(params.data(), event.count));
    return 0;
  }
  VaultEventSink* Sink() const { return static_cast<VaultEventSink*>(GetEventSink()); }
  // The sink, told the code page; null without one.
  VaultEventSink* SinkForEvent();

  void InitFields();
  void ReleaseFields();
  int StoreText(VaultTextSetting& slot, const char* text, bool wipe);
  int StoreOrRefuseWhileOpen(int& field, int value);
  // Open's steps.
  int DecideCreate(int openMode, bool& create);
  int CallEngineOpen(bool create, int openMode, int journalingMode, VaultContext*& context);
  int ConfigureOpenedVault(VaultContext* context, bool created);
  int ConfigureHooks(VaultContext* context);
  int ApplyCreateSettings(VaultContext* context);
  int ReadVaultBack(VaultContext* context);
  int ApplyOpenedDefaults(VaultContext* context);
  void RemoveCreatedStorage();
  // Close's steps.
  void WaitForCalls();
  void CloseSearches(VaultContext* context);
  void CloseStreams();
  int ApplyFileEncryptionDefaults();
  int GetSpaceField(int which, bool withGrowth, int64_t& bytes);
  int SetSizeLimits(int64_t minimum, int64_t maximum);

  // Open state; read by calls and hooks on any thread.
  std::atomic<int> open_mode_in_effect_{-1};
  std::atomic<VaultContext*> context_{nullptr};
  std::atomic<int> is_open_{0};
  int close_argument_ = 0;

  // Calls in flight, which Close waits for.
  Mutex calls_mutex_;
  std::condition_variable calls_done_;
  int calls_ CORVENNA_GUARDED_BY(calls_mutex_) = 0;
  bool closing_ CORVENNA_GUARDED_BY(calls_mutex_) = false;

  // Guarded by VaultStreamLock.
  std::vector<VaultStreamEntry*> streams_;

  int auto_compact_percent_ = 25;
  int auto_compact_delay_ = 0;
  int use_storage_hooks_ = 0;
  int open_mode_flag_ = 0;
  int default_file_compression_ = 0;
  int default_file_compression_level_ = 0;
  VaultTextSetting file_name_;
  int default_file_encryption_ = 0;
  VaultTextSetting file_password_;
  VaultTextSetting new_file_password_;
  VaultTextSetting creator_;
  int max_non_paged_name_length_ = 0;
  int64_t minimum_size_ = 0;
  int64_t maximum_size_ = 0;
  int page_size_ = 4096;
  int part_size_ = 0;
  uint32_t page_cache_size_ = 0;
  int path_separator_ = '\\';
  int read_only_ = 0;
  int context_option_ = 0;
  int buffered_io_ = 1;
  int allow_move_streams_ = 1;
  int encryption_mode_ = 0;
  VaultTextSetting password_;
  int64_t user_value_ = 0;
  ThreadNotify* thread_notify_ = nullptr;
  std::unique_ptr<DeferredFreeQueue> buffer_queue_;
  VaultSearchTable searches_;
};

// Keeps the vault open for the length of one call: Close waits until every
// VaultCall has ended before it frees the context, the searches or the
// streams. result() is 0, or -15 when no vault was open (then nothing is
// kept and context() is null). The error is not recorded.
class VaultCall {
 public:
  explicit VaultCall(VaultObject& vault);
  ~VaultCall();
  VaultCall(const VaultCall&) = delete;
  VaultCall& operator=(const VaultCall&) = delete;

  int result() const { return context_ ? 0 : kVaultNotOpenCode; }
  VaultContext* context() const { return context_; }
  // True while the calling thread is inside a call on `vault`.
  static bool IsInsideCall(const VaultObject& vault);

 private:
  static constexpr int kVaultNotOpenCode = -15;
  VaultObject& vault_;
  VaultContext* context_ = nullptr;
  // The calling thread's calls, innermost first.
  VaultCall* outer_ = nullptr;
  static thread_local VaultCall* innermost_;
};

// The cache's storage vault: a VaultObject that knows its cache.
class CacheVault : public VaultObject {
 public:
  explicit CacheVault(CacheObject* owner) : owner_(owner) {}
  CacheObject* GetOwner() const { return owner_; }

 private:
  CacheObject* owner_;
};

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_OBJECT_H_
