// The checks every per-file operation makes before it reaches the cached
// file: the closed cache, the empty id, the caller's arguments, the missing
// file (whose code differs by operation), the file that must be open, and
// the refusals; each with the code and the line it logs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tests/cache/component/files/files_fixture.h"

namespace corvenna {
namespace files_test {
namespace {

using Call = std::function<int(CacheObject&)>;

// One row of the argument table: a call, the code it must return and, unless the level is 0, a
// line it must log.
struct CheckCase {
  const char* label;
  Call call;
  int code;
  int level;  // of the expected line; 0: no line expected
  // Not owned: rows point at literals or at the text of local strings, which must outlive the
  // table.
  const char* line;
};

constexpr int kFailureLevel = DebugLog::kFailure;

// Every operation on one id, with arguments that pass every other check.
struct Operation {
  // The tests pick out their exceptions by comparing this name, so a renamed entry silently falls
  // back to the default expectation.
  const char* name;
  std::function<int(CacheObject&, const char*)> call;
};

// The tests walk this list instead of naming operations one by one, so an operation added here is
// checked against the closed cache, the empty id, the missing file and the closed file, and needs
// its exceptions entered in each test.
std::vector<Operation> Operations() {
  // Static because the lambdas use it after this function has returned, and because a lambda
  // without captures may name a static local. ReadFile and WriteFile share it, so the entries are
  // not meant to run in parallel.
  static char buffer[16];
  return {
      {"CloseFile", [](CacheObject& c, const char* id) { return c.CloseFile(id, 1, 1); }},
      {"DeleteCachedFile", [](CacheObject& c, const char* id) { return c.DeleteCachedFile(id); }},
      {"FileIsCached",
       [](CacheObject& c, const char* id) {
         // The output values here and below are thrown away; the callers compare the returned code
         // only.
         int cached = 0;
         return c.FileIsCached(id, cached);
       }},
      {"FlushFile",
       [](CacheObject& c, const char* id) {
         int state = 0;
         return c.FlushFile(id, 1, 0, state);
       }},
      {"GetPinned",
       [](CacheObject& c, const char* id) {
         int pinned = 0;
         return c.GetPinned(id, pinned);
       }},
      {"GetSize",
       [](CacheObject& c, const char* id) {
         int64_t size = 0;
         return c.GetSize(id, size);
       }},
      {"GetStatus",
       [](CacheObject& c, const char* id) {
         int status = 0;
         return c.GetStatus(id, 1, status);
       }},
      {"OpenFile",
       [](CacheObject& c, const char* id) { return c.OpenFile(id, 10, 0, 0, 0, 0, nullptr); }},
      {"PurgeFile", [](CacheObject& c, const char* id) { return c.PurgeFile(id); }},
      {"ReadFile",
       [](CacheObject& c, const char* id) {
         int result = 0;
         // One byte from position 0 to index 0 fits both the 16-byte buffer and the 100-byte files
         // of the fixture, so a refusal can come only from the state under test.
         return c.ReadFile(id, 0, buffer, 16, 0, 1, result);
       }},
      {"WriteFile",
       [](CacheObject& c, const char* id) {
         int result = 0;
         return c.WriteFile(id, 0, buffer, 16, 0, 1, result);
       }},
      {"ChangeFileId", [](CacheObject& c, const char* id) { return c.ChangeFileId(id, "other"); }},
      {"SetPinned", [](CacheObject& c, const char* id) { return c.SetPinned(id, 1); }},
      {"SetSize", [](CacheObject& c, const char* id) { return c.SetSize(id, 5, 0, 0, 1); }},
      {"TouchFile", [](CacheObject& c, const char* id) { return c.TouchFile(id, 0, 1, 0); }},
      {"ResetFileErrors", [](CacheObject& c, const char* id) { return c.ResetFileErrors(id); }},
  };
}

// Gives each test three files in known states: one open with 100 bytes, one closed with 100 bytes,
// and one open with none.
class FileOperationChecks : public FilesTest {
 public:
  void SetUp() override {
    // Must come first, as the opens below need the cache that the base set-up starts.
    FilesTest::SetUp();
    OpenRemote("open.bin", 100);
    OpenRemote("closed.bin", 100);
    ASSERT_EQ(cache().CloseFile("closed.bin", 1, 1), 0);
    // The size of 0 is given explicitly, because -1 is refused for an id the cache does not know
    // yet. The file stays open for the reads at positions 0 and 1.
    ASSERT_EQ(cache().OpenFile("empty.bin", 0, 0, 0, 0, 0, nullptr), 0);
  }

  void Check(const CheckCase& item) {
    SCOPED_TRACE(item.label);
    // Lines of an earlier row must not satisfy this one; several rows expect the same text.
    log_.Clear();
    EXPECT_EQ(item.call(cache()), item.code);
    if (item.level != 0) {
      EXPECT_TRUE(log_.Has(item.level, item.line)) << item.line;
    }
  }

  // Collects from the fixture's construction on, so it also holds the lines of SetUp until a test
  // clears it.
  LogLines log_;
};

TEST_F(FileOperationChecks, ClosedCacheRefusesEveryOperationButTheErrorReset) {
  // The close succeeds although two files are still open; "open.bin" is used below so that the
  // refusal cannot be put down to an id that was never known.
  ASSERT_EQ(cache_->Close(), 0);
  for (const Operation& operation : Operations()) {
    SCOPED_TRACE(operation.name);
    log_.Clear();
    const bool reset = std::string(operation.name) == "ResetFileErrors";
    EXPECT_EQ(operation.call(cache(), "open.bin"),
              reset ? kCacheInternalInvalidContext : kCacheInternalCacheNotOpen);
    // The reset does not test whether the cache is open. It looks for the file, finds none in the
    // closed cache and reports that instead.
    EXPECT_TRUE(log_.Has(kFailureLevel, reset ? "'open.bin' not found" : "Cache not opened"));
  }
}

TEST_F(FileOperationChecks, EmptyIdIsRefusedExceptWhereNoIdCheckIsMade) {
  // The cast gives both elements the type const char*; a bare nullptr beside a literal would leave
  // the list without a common type.
  for (const char* id : {"", static_cast<const char*>(nullptr)}) {
    for (const Operation& operation : Operations()) {
      SCOPED_TRACE(operation.name);
      log_.Clear();
      const std::string name = operation.name;
      // FlushFile makes no id check: the empty id is simply not found.
      const int expected =
          name == "FlushFile" ? kCacheInternalFileNotFound : kCacheInternalInvalidParameter;
      EXPECT_EQ(operation.call(cache(), id), expected);
      // ChangeFileId refuses empty ids without a line.
      const bool logged = name != "FlushFile" && name != "ChangeFileId";
      // Compared with the expectation rather than just asserted, so an unexpected line from
      // FlushFile or ChangeFileId fails the test too.
      EXPECT_EQ(log_.Has(kFailureLevel, "Empty File Id"), logged);
    }
  }
  // The list passes the empty id only as the old one; this covers the new one, and the file must
  // then still be found under its old id.
  EXPECT_EQ(cache().ChangeFileId("open.bin", ""), kCacheInternalInvalidParameter);
  EXPECT_TRUE(IsCached("open.bin"));
}

TEST_F(FileOperationChecks, MissingFileCodeDependsOnTheOperation) {
  for (const Operation& operation : Operations()) {
    SCOPED_TRACE(operation.name);
    const std::string name = operation.name;
    log_.Clear();
    int expected = kCacheInternalFileNotFound;
    // Operations that query the file or move its data, and the error reset, report a missing file
    // as an invalid context; the rest report it as not found.
    if (name == "GetPinned" || name == "GetSize" || name == "GetStatus" || name == "ReadFile" ||
        name == "WriteFile" || name == "ResetFileErrors")
      expected = kCacheInternalInvalidContext;
    // The presence test answers 0; an open would create the file.
    if (name == "OpenFile") continue;
    if (name == "FileIsCached") expected = 0;
    EXPECT_EQ(operation.call(cache(), "missing.bin"), expected);
    // The line goes with the failure: FileIsCached returns 0 here and must log nothing.
    EXPECT_EQ(log_.Has(kFailureLevel, "'missing.bin' not found"), expected != 0);
  }
}

TEST_F(FileOperationChecks, OperationsOnAClosedFile) {
  for (const Operation& operation : Operations()) {
    const std::string name = operation.name;
    // These three would open, delete or rename "closed.bin", and the later entries need it in
    // place and closed.
    if (name == "OpenFile" || name == "DeleteCachedFile" || name == "ChangeFileId") continue;
    SCOPED_TRACE(name);
    log_.Clear();
    const bool mustBeOpen = name == "CloseFile" || name == "FlushFile" || name == "ReadFile" ||
                            name == "WriteFile" || name == "TouchFile";
    // The operations that need no open file, such as the size and pinned queries or the purge,
    // must succeed on a closed one.
    int expected = mustBeOpen ? kCacheInternalFileNotOpen : 0;
    // The cached file refuses to resize a closed file itself.
    if (name == "SetSize") expected = kCacheInternalFileNotOpen;
    EXPECT_EQ(operation.call(cache(), "closed.bin"), expected);
    // SetSize returns the same code as the five operations above but is not among them, so it must
    // fail without this line.
    EXPECT_EQ(log_.Has(kFailureLevel, "'closed.bin' is not open."), mustBeOpen);
  }
}

TEST_F(FileOperationChecks, ArgumentsAndRefusals) {
  // The lambdas in the table capture these by reference, so they are declared before it and live
  // until the last row has run.
  char buffer[16] = {};
  int result = 0;
  int state = 0;
  const char* kNotNegative = "The value of the '%s' parameter must be greater or equal to 0";
  // Puts the parameter's name in place of the two characters "%s", so "Count" gives "The value of
  // the 'Count' parameter must be greater or equal to 0".
  auto notNegative = [&](const char* name) {
    std::string line(kNotNegative);
    return line.replace(line.find("%s"), 2, name);
  };
  // Kept in named strings because the rows store only c_str(); the text of a temporary would be
  // gone before the row is checked.
  std::string position = notNegative("Position");
  std::string count = notNegative("Count");
  std::string fileSize = notNegative("FileSize");
  std::string delay = notNegative("Delay");
  std::string size = notNegative("Size");
  const char* kPrefetch =
      "Value of 'PrefetchSize' must be PREFETCH_NOTHING, or PREFETCH_ALL, or in the range "
      "between 1 and ";
  // The upper limit is the size the file would have: 10 for "new.bin" as requested, 100 for
  // "open.bin" when it is opened with -1.
  const std::string prefetch10 = std::string(kPrefetch) + "10";
  const std::string prefetch100 = std::string(kPrefetch) + "100";
  // Most rows sit just past a limit. With a 16-byte buffer the last index is 15, so 16 is refused
  // even for a count of 0, and 10 + 7 = 17 runs over the end. With 100 bytes in the file, position
  // 100 is refused even for a count of 0, and 95 + 6 = 101 is one byte too many although it fits
  // the buffer. An empty file is the exception: position 0 with a count of 0 is accepted, while
  // position 1 is not.
  const CheckCase cases[] = {
      {"read at a negative position",
       [&](CacheObject& c) { return c.ReadFile("open.bin", -1, buffer, 16, 0, 1, result); },
       kCacheInternalInvalidParameter, kFailureLevel, position.c_str()},
      {"read into a negative index",
       [&](CacheObject& c) { return c.ReadFile("open.bin", 0, buffer, 16, -1, 1, result); },
       kCacheInternalInvalidParameter, kFailureLevel,
       "Value of the 'Index' parameter must be in range 0 to 15"},
      {"read at the buffer's end",
       [&](CacheObject& c) { return c.ReadFile("open.bin", 0, buffer, 16, 16, 0, result); },
       kCacheInternalInvalidParameter, kFailureLevel,
       "Value of the 'Index' parameter must be in range 0 to 15"},
      {"read into a zero-length buffer",
       [&](CacheObject& c) { return c.ReadFile("open.bin", 0, buffer, 0, 0, 0, result); },
       kCacheInternalInvalidParameter, kFailureLevel,
       "Value of the 'Index' parameter must be in range 0 to -1"},
      {"read a negative count",
       [&](CacheObject& c) { return c.ReadFile("open.bin", 0, buffer, 16, 0, -1, result); },
       kCacheInternalInvalidParameter, kFailureLevel, count.c_str()},
      {"read past the buffer",
       [&](CacheObject& c) { return c.ReadFile("open.bin", 0, buffer, 16, 10, 7, result); },
       kCacheInternalInvalidParameter, kFailureLevel,
       "Data of size 7 at offset 10 overlap the upper buffer boundary:"},
      {"read past the buffer, its size",
       [&](CacheObject& c) { return c.ReadFile("open.bin", 0, buffer, 16, 10, 7, result); },
       kCacheInternalInvalidParameter, kFailureLevel, "\tbuffer size is 16"},
      {"read at the file's end",
       [&](CacheObject& c) { return c.ReadFile("open.bin", 100, buffer, 16, 0, 0, result); },
       kCacheInternalInvalidParameter, kFailureLevel,
       "Value of the 'Position' parameter must be in range between 0 and 99"},
      {"read past the file's end",
       [&](CacheObject& c) { return c.ReadFile("open.bin", 95, buffer, 16, 0, 6, result); },
       kCacheInternalInvalidParameter, kFailureLevel, "\tthe file contains only 100 bytes"},
      {"read nothing at 0 of an empty file",
       [&](CacheObject& c) { return c.ReadFile("empty.bin", 0, buffer, 16, 0, 0, result); }, 0, 0,
       ""},
      {"read nothing at 1 of an empty file",
       [&](CacheObject& c) { return c.ReadFile("empty.bin", 1, buffer, 16, 0, 0, result); },
       kCacheInternalInvalidParameter, kFailureLevel,
       "Value of the 'Position' parameter must be in range between 0 and -1"},
      {"write at a negative position",
       [&](CacheObject& c) { return c.WriteFile("open.bin", -1, buffer, 16, 0, 1, result); },
       kCacheInternalInvalidParameter, kFailureLevel, position.c_str()},
      {"write a negative count",
       [&](CacheObject& c) { return c.WriteFile("open.bin", 0, buffer, 16, 0, -1, result); },
       kCacheInternalInvalidParameter, kFailureLevel, count.c_str()},
      {"write past the buffer",
       [&](CacheObject& c) { return c.WriteFile("open.bin", 0, buffer, 16, 8, 9, result); },
       kCacheInternalInvalidParameter, kFailureLevel,
       "Data of size 9 at offset 8 overlap the upper buffer boundary:"},
      {"flush with a negative delay",
       [&](CacheObject& c) { return c.FlushFile("open.bin", 1, -1, state); },
       kCacheInternalInvalidParameter, kFailureLevel, delay.c_str()},
      {"size below 0", [&](CacheObject& c) { return c.SetSize("open.bin", -1, 0, 0, 1); },
       kCacheInternalInvalidParameter, kFailureLevel, size.c_str()},
      {"touch at a negative position",
       [&](CacheObject& c) { return c.TouchFile("open.bin", -1, 1, 0); },
       kCacheInternalInvalidParameter, kFailureLevel, position.c_str()},
      {"touch a negative count", [&](CacheObject& c) { return c.TouchFile("open.bin", 0, -1, 0); },
       kCacheInternalInvalidParameter, kFailureLevel, count.c_str()},
      {"open with a size below -1",
       [&](CacheObject& c) { return c.OpenFile("new.bin", -2, 0, 0, 0, 0, nullptr); },
       kCacheInternalInvalidParameter, kFailureLevel, fileSize.c_str()},
      {"open of an unknown id keeping its size",
       [&](CacheObject& c) { return c.OpenFile("new.bin", -1, 0, 0, 0, 0, nullptr); },
       kCacheInternalInvalidParameter, kFailureLevel, fileSize.c_str()},
      {"prefetch below -1",
       [&](CacheObject& c) { return c.OpenFile("new.bin", 10, 0, 0, 0, -2, nullptr); },
       kCacheInternalInvalidParameter, kFailureLevel, prefetch10.c_str()},
      {"prefetch past the size",
       [&](CacheObject& c) { return c.OpenFile("new.bin", 10, 0, 0, 0, 11, nullptr); },
       kCacheInternalInvalidParameter, kFailureLevel, prefetch10.c_str()},
      {"prefetch past an existing file kept at its size",
       [&](CacheObject& c) { return c.OpenFile("open.bin", -1, 0, 0, 0, 117, nullptr); },
       kCacheInternalInvalidParameter, kFailureLevel, prefetch100.c_str()},
      {"delete of an open file", [&](CacheObject& c) { return c.DeleteCachedFile("open.bin"); },
       kCacheInternalInvalidFileState, kFailureLevel,
       "'open.bin' is open. Close the file before deleting it"},
      {"new id in use", [&](CacheObject& c) { return c.ChangeFileId("open.bin", "closed.bin"); },
       kCacheInternalFileExists, kFailureLevel, "'closed.bin' already exists"},
  };
  // The rows share the fixture's files and run in order, so a row that wrongly succeeded could
  // change the size or id that later rows count on.
  for (const CheckCase& item : cases) Check(item);
  // None of the refusals created or removed a file.
  EXPECT_FALSE(IsCached("new.bin"));
  // Still present after the refused deletion and the refused change of id.
  EXPECT_TRUE(IsCached("open.bin"));
  EXPECT_TRUE(IsCached("closed.bin"));
}

}  // namespace
}  // namespace files_test
}  // namespace corvenna
