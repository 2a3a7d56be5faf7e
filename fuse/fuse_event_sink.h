// FuseEventSink: the interface through which the FUSE core raises events.
//
// The front object (FuseFacade) implements it: each Fire operation packs its
// parameters into the application's 8-byte slots, calls the event function
// and copies the by-reference answers back into the caller's variables.
// Every parameter is taken by reference, in the order of the event's slots;
// which ones come back is the event's own rule (see the FUSE section of
// include/corvenna.h). Each operation returns the event function's result,
// 0 when the application has no event function.
//
// Thread safety: operations run on the raising thread and keep their state
// on its stack; the implementation must accept concurrent calls.
#ifndef CORVENNA_FUSE_FUSE_EVENT_SINK_H_
#define CORVENNA_FUSE_FUSE_EVENT_SINK_H_

#include <cstdint>

#include "foundation/component/component_core.h"

namespace corvenna {

class FuseEventSink : public EventSink {
 public:
  FuseEventSink() = default;
  FuseEventSink(const FuseEventSink&) = delete;
  FuseEventSink& operator=(const FuseEventSink&) = delete;

  // Called before every event with the core's code page; texts are passed
  // through unconverted, so the default does nothing.
  virtual void SetEventCodePage(int codePage) {}
  virtual int FireRequest2000(int64_t& value) = 0;
  virtual int FireRequest2001(int64_t& first, int64_t& second, void*& pointer) = 0;
  virtual int FireRequest2002(void*& pointer) = 0;
  ~FuseEventSink() override = default;

  virtual int FireAccess(char*& path, int& mask, int& result) = 0;
  virtual int FireChmod(char*& path, void*& handle, int& mode, int& result) = 0;
  virtual int FireChown(char*& path, void*& handle, int& uid, int& gid, int& result) = 0;
  virtual int FireCopyFileRange(char*& path, void*& handle, int64_t& offset, char*& path2,
                                void*& handle2, int64_t& offset2, int64_t& size, int& flags,
                                int& result) = 0;
  virtual int FireCreate(char*& path, int& mode, void*& handle, int& result) = 0;
  virtual int FireDestroy() = 0;
  virtual int FireError(int& code, char*& text) = 0;
  virtual int FireFAllocate(char*& path, void*& handle, int& mode, int64_t& offset, int64_t& length,
                            int& result) = 0;
  virtual int FireFlush(char*& path, void*& handle, int& result) = 0;
  virtual int FireFSync(char*& path, void*& handle, int& dataOnly, int& result) = 0;
  virtual int FireGetAttr(char*& path, void*& handle, int64_t& ino, int& mode, int& uid, int& gid,
                          int& linkCount, int64_t& size, int64_t& accessTime,
                          int64_t& modificationTime, int64_t& changeTime, int& result) = 0;
  virtual int FireInit(int& result) = 0;
  virtual int FireLock(char*& path, void*& handle, int& type, int64_t& start, int64_t& length,
                       int& command, int64_t& owner, int& pid, int& result) = 0;
  virtual int FireMkDir(char*& path, int& mode, int& result) = 0;
  virtual int FireOpen(char*& path, int& flags, int& directIo, int& keepCache, int& nonSeekable,
                       void*& handle, int& result) = 0;
  virtual int FireRead(char*& path, void*& handle, void*& buffer, int64_t& size, int64_t& offset,
                       int& result) = 0;
  virtual int FireReadDir(char*& path, int64_t& dirContext, int& result) = 0;
  virtual int FireRelease(char*& path, void*& handle, int& flags, int& result) = 0;
  virtual int FireRename(char*& path, char*& newPath, int& flags, int& result) = 0;
  virtual int FireRmDir(char*& path, int& result) = 0;
  virtual int FireStatFS(char*& path, int64_t& blockSize, int64_t& totalBlocks, int64_t& freeBlocks,
                         int64_t& availableBlocks, int64_t& totalFiles, int64_t& freeFiles,
                         int& maxNameLength, int& result) = 0;
  virtual int FireTruncate(char*& path, void*& handle, int64_t& size, int& result) = 0;
  virtual int FireUnlink(char*& path, int& result) = 0;
  virtual int FireUtimens(char*& path, void*& handle, int64_t& accessTime,
                          int64_t& modificationTime, int& result) = 0;
  virtual int FireWrite(char*& path, void*& handle, int& reserved, int64_t& offset, void*& buffer,
                        int64_t& size, int& result) = 0;

  // code and count by reference; items and sizes are the caller's arrays of
  // count entries. A size of -1 asks the handler to supply that item.
  virtual int FirePlatformRequest(int& code, int& count, void** items, int* sizes) = 0;
};

}  // namespace corvenna

#endif  // CORVENNA_FUSE_FUSE_EVENT_SINK_H_
