// The component core's properties: defaults, the checks and texts of every
// setter, the normalised capabilities, the settings that only change while
// the cache is closed and those passed on to an open cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cache/component/cache_component_core.h"
#include "foundation/base/result_codes.h"
#include "tests/cache/support/test_cache_core.h"

namespace corvenna {
namespace {

constexpr char kActive[] = "Cannot perform the operation on the active cache";
constexpr char kNotNegative[] = "The value must be greater or equal to 0";
constexpr char kOutOfRange[] = "The value is out of range";
constexpr char kNotPositive[] = "The value must be greater than 0";
constexpr char kTooLarge[] = "The value is too large";

using Core = CacheComponentCore;

struct Setting {
  const char* name;
  std::function<int(Core&, int64_t)> set;
  std::function<int64_t(Core&)> get;
  bool closedOnly;
};

#define CORVENNA_SETTING(Name, closed)                                        \
  Setting {                                                                   \
#Name, [](Core& c, int64_t v) { return c.Set##Name(static_cast<int>(v)); }, \
        [](Core& c) { return static_cast<int64_t>(c.Get##Name()); }, closed \
  }

std::vector<Setting> Settings() {
  return {
      CORVENNA_SETTING(AutoFlush, false),
      CORVENNA_SETTING(StorageSizeLimit, true),
      CORVENNA_SETTING(CompressCachedData, true),
      CORVENNA_SETTING(CloseFlushDelay, true),
      CORVENNA_SETTING(FlushSizeThreshold, true),
      CORVENNA_SETTING(FlushTimeThreshold, true),
      CORVENNA_SETTING(FlushPolicy, true),
      Setting{"MaxFileCacheSize", [](Core& c, int64_t v) { return c.SetMaxFileCacheSize(v); },
              [](Core& c) { return c.GetMaxFileCacheSize(); }, true},
      CORVENNA_SETTING(CacheMode, false),
      CORVENNA_SETTING(Offline, false),
      CORVENNA_SETTING(PurgeDelay, true),
      CORVENNA_SETTING(PurgeUnusedAfter, true),
      CORVENNA_SETTING(PurgeMode, true),
      CORVENNA_SETTING(ReadBlockSize, true),
      CORVENNA_SETTING(ReadingCapabilities, true),
      CORVENNA_SETTING(SetSizeCapabilities, true),
      CORVENNA_SETTING(SerializationMode, true),
      Setting{"UserData", [](Core& c, int64_t v) { return c.SetUserData(v); },
              [](Core& c) { return c.GetUserData(); }, false},
      CORVENNA_SETTING(WriteBlockSize, true),
      CORVENNA_SETTING(WritingCapabilities, true),
      CORVENNA_SETTING(JournalingMode, true),
      CORVENNA_SETTING(MaxReaderThreadsPerFile, true),
      CORVENNA_SETTING(StatsRefreshInterval, true),
      CORVENNA_SETTING(StoreDataInFiles, true),
  };
}

#undef CORVENNA_SETTING

const Setting& Find(const std::vector<Setting>& all, const std::string& name) {
  for (const Setting& setting : all)
    if (name == setting.name) return setting;
  ADD_FAILURE() << "no setting " << name;
  return all.front();
}

class CoreProperties : public ::testing::Test {
 protected:
  CoreHarness h_;
  Core& core_ = h_.core;
  std::vector<Setting> settings_ = Settings();
};

TEST_F(CoreProperties, ResetGivesTheCoresOwnDefaults) {
  const std::vector<std::pair<const char*, int64_t>> defaults = {
      {"AutoFlush", 1},
      {"StorageSizeLimit", 0},
      {"CompressCachedData", 0},
      {"CloseFlushDelay", 30},
      {"FlushSizeThreshold", 1},
      {"FlushTimeThreshold", 30},
      {"FlushPolicy", 2},
      {"MaxFileCacheSize", 0},
      {"CacheMode", 0},
      {"Offline", 0},
      {"PurgeDelay", 30},
      {"PurgeUnusedAfter", 2592000},
      {"PurgeMode", 0},
      {"ReadBlockSize", 0x100000},
      {"ReadingCapabilities", 0x818},
      {"SetSizeCapabilities", 0x33},
      {"SerializationMode", 3},
      {"UserData", 0},
      {"WriteBlockSize", 0x100000},
      {"WritingCapabilities", 0x2828},
      {"JournalingMode", 1},
      {"MaxReaderThreadsPerFile", 4},
      {"StatsRefreshInterval", 100},
      {"StoreDataInFiles", 0},
  };
  // Changed values all go back.
  for (const Setting& setting : settings_) setting.set(core_, 1);
  core_.SetUserData(77);
  EXPECT_EQ(core_.Reset(), 1);
  for (const auto& [name, value] : defaults)
    EXPECT_EQ(Find(settings_, name).get(core_), value) << name;
  EXPECT_STREQ(core_.GetCacheName(), "");
  EXPECT_STREQ(core_.GetCacheLocation(), "");
  EXPECT_EQ(core_.GetStorageSize(), 0);
  EXPECT_STREQ(core_.GetStatusErrorText(), "");
  EXPECT_EQ(core_.GetStatusErrorCode(), 0);
}

TEST_F(CoreProperties, SettersCheckRangesWithTheirTexts) {
  struct Case {
    const char* name;
    int64_t value;
    int code;  // 0 or 0x48000004
    const char* text;
    int64_t stored;  // what Get returns afterwards
  };
  const Case cases[] = {
      {"StorageSizeLimit", -1, kCacheInternalInvalidParameter, kNotNegative, 0},
      {"StorageSizeLimit", 8, 0, "", 8},
      {"CloseFlushDelay", -1, kCacheInternalInvalidParameter, kNotNegative, 30},
      {"CloseFlushDelay", 0, 0, "", 0},
      {"FlushSizeThreshold", -5, kCacheInternalInvalidParameter, kNotNegative, 1},
      {"FlushTimeThreshold", -1, kCacheInternalInvalidParameter, kNotNegative, 30},
      {"FlushPolicy", 5, kCacheInternalInvalidParameter, kOutOfRange, 2},
      {"FlushPolicy", -1, kCacheInternalInvalidParameter, kOutOfRange, 2},
      {"FlushPolicy", 4, 0, "", 4},
      {"MaxFileCacheSize", -1, kCacheInternalInvalidParameter, kNotNegative, 0},
      {"MaxFileCacheSize", int64_t{1} << 40, 0, "", int64_t{1} << 40},
      {"PurgeDelay", -1, kCacheInternalInvalidParameter, kNotNegative, 30},
      {"PurgeUnusedAfter", -1, kCacheInternalInvalidParameter, kNotNegative, 2592000},
      {"PurgeMode", 4, kCacheInternalInvalidParameter, kOutOfRange, 0},
      {"PurgeMode", 3, 0, "", 3},
      {"ReadBlockSize", -1, kCacheInternalInvalidParameter, kNotNegative, 0x100000},
      {"ReadBlockSize", 104857601, kCacheInternalInvalidParameter, kTooLarge, 0x100000},
      {"ReadBlockSize", 104857600, 0, "", 104857600},
      {"ReadBlockSize", 0, 0, "", 0},
      {"WriteBlockSize", -1, kCacheInternalInvalidParameter, kNotNegative, 0x100000},
      {"WriteBlockSize", 104857601, kCacheInternalInvalidParameter, kTooLarge, 0x100000},
      {"WriteBlockSize", 65536, 0, "", 65536},
      {"ReadingCapabilities", -1, kCacheInternalInvalidParameter, kNotNegative, 0x818},
      {"SetSizeCapabilities", -1, kCacheInternalInvalidParameter, kNotNegative, 0x33},
      {"WritingCapabilities", -1, kCacheInternalInvalidParameter, kNotNegative, 0x2828},
      {"SerializationMode", 5, kCacheInternalInvalidParameter, kOutOfRange, 3},
      {"SerializationMode", 0, 0, "", 0},
      {"JournalingMode", 3, kCacheInternalInvalidParameter, kOutOfRange, 1},
      {"JournalingMode", -1, kCacheInternalInvalidParameter, kOutOfRange, 1},
      {"JournalingMode", 2, 0, "", 2},
      {"MaxReaderThreadsPerFile", 0, kCacheInternalInvalidParameter, kNotPositive, 4},
      {"MaxReaderThreadsPerFile", -3, kCacheInternalInvalidParameter, kNotPositive, 4},
      {"MaxReaderThreadsPerFile", 1, 0, "", 1},
      {"StatsRefreshInterval", -1, kCacheInternalInvalidParameter, kNotNegative, 100},
      {"StatsRefreshInterval", 0, 0, "", 0},
      // No checks on these.
      {"CacheMode", 2, 0, "", 2},
      {"UserData", -9, 0, "", -9},
      {"AutoFlush", 0, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
    core_.Reset();
    core_.ClearLastError();
    const Setting& setting = Find(settings_, c.name);
    EXPECT_EQ(setting.set(core_, c.value), c.code);
    if (c.code != 0) {
      EXPECT_EQ(core_.GetLastErrorCode(), c.code);
      EXPECT_STREQ(core_.GetLastError(), c.text);
    }
    EXPECT_EQ(setting.get(core_), c.stored);
  }
}

TEST_F(CoreProperties, CapabilitiesAreStoredNormalised) {
  // The front's defaults become these.
  EXPECT_EQ(core_.SetReadingCapabilities(0x418), 0);
  EXPECT_EQ(core_.GetReadingCapabilities(), 0x418);
  EXPECT_EQ(core_.SetSetSizeCapabilities(0x33), 0);
  EXPECT_EQ(core_.GetSetSizeCapabilities(), 0x13);
  EXPECT_EQ(core_.SetWritingCapabilities(0x2428), 0);
  EXPECT_EQ(core_.GetWritingCapabilities(), 0x2428);
  // Conflicting flags lose the weaker one; no flags get the default choice.
  EXPECT_EQ(core_.SetReadingCapabilities(0), 0);
  EXPECT_EQ(core_.GetReadingCapabilities(), CacheObject::NormalizeReadingCapabilities(0));
  EXPECT_NE(core_.GetReadingCapabilities(), 0);
}

TEST_F(CoreProperties, TextsKeepAtMost255BytesAndStayTerminated) {
  std::string longName(300, 'n');
  EXPECT_EQ(core_.SetCacheName(longName.c_str()), 0);
  EXPECT_EQ(std::string(core_.GetCacheName()), longName.substr(0, 255));
  std::string exact(255, 'x');
  EXPECT_EQ(core_.SetCacheLocation(exact.c_str()), 0);
  EXPECT_EQ(std::string(core_.GetCacheLocation()), exact);
  EXPECT_EQ(core_.SetCacheName(nullptr), 0);
  EXPECT_STREQ(core_.GetCacheName(), "");
  EXPECT_EQ(core_.SetCacheLocation("short"), 0);
  EXPECT_STREQ(core_.GetCacheLocation(), "short");
}

TEST_F(CoreProperties, OpenCacheRefusesClosedOnlySettingsAndKeepsThem) {
  ASSERT_EQ(core_.OpenCache("", 1), 0) << core_.GetLastError();
  EXPECT_EQ(core_.GetActive(), 1);
  for (const Setting& setting : settings_) {
    if (!setting.closedOnly) continue;
    SCOPED_TRACE(setting.name);
    int64_t before = setting.get(core_);
    core_.ClearLastError();
    EXPECT_EQ(setting.set(core_, 1), kCacheInternalCacheOpen);
    EXPECT_EQ(core_.GetLastErrorCode(), kCacheInternalCacheOpen);
    EXPECT_STREQ(core_.GetLastError(), kActive);
    EXPECT_EQ(setting.get(core_), before);
  }
  EXPECT_EQ(core_.SetCacheName("other"), kCacheInternalCacheOpen);
  EXPECT_STREQ(core_.GetCacheName(), CoreHarness::kName);
  // These are taken at any time.
  EXPECT_EQ(core_.SetCacheLocation("/elsewhere"), 0);
  EXPECT_EQ(core_.SetUserData(5), 0);
  EXPECT_EQ(core_.SetCacheMode(2), 0);
  EXPECT_EQ(core_.GetCacheMode(), 2);
  EXPECT_EQ(core_.CloseCache(0, 0), 0);
  EXPECT_EQ(core_.GetActive(), 0);
  EXPECT_EQ(core_.SetFlushPolicy(1), 0);
}

TEST_F(CoreProperties, AutoFlushAndOfflineReachTheOpenCache) {
  ASSERT_EQ(core_.OpenCache("", 1), 0) << core_.GetLastError();
  CacheObject* cache = core_.GetCacheObjectForTest();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->GetAutoFlush(), 1);
  EXPECT_EQ(core_.SetAutoFlush(0), 0);
  EXPECT_EQ(cache->GetAutoFlush(), 0);
  EXPECT_EQ(core_.SetOffline(1), 0);
  EXPECT_EQ(cache->GetOffline(), 1);
  // The open cache keeps its mode.
  EXPECT_EQ(core_.SetCacheMode(2), 0);
  EXPECT_EQ(cache->GetCacheMode(), 0);
}

TEST_F(CoreProperties, OpenCopiesTheSettingsIntoTheCacheObject) {
  core_.SetAutoFlush(0);
  core_.SetCompressCachedData(1);
  core_.SetCloseFlushDelay(7);
  core_.SetPurgeDelay(8);
  core_.SetFlushSizeThreshold(9);
  core_.SetFlushTimeThreshold(10);
  core_.SetFlushPolicy(4);
  core_.SetStorageSizeLimit(12);
  core_.SetMaxFileCacheSize(int64_t{5} << 20);
  core_.SetOffline(1);
  core_.SetCacheMode(1);
  core_.SetPurgeMode(3);
  core_.SetPurgeUnusedAfter(600);
  core_.SetReadBlockSize(0x20000);
  core_.SetWriteBlockSize(0x40000);
  core_.SetReadingCapabilities(0x418);
  core_.SetSetSizeCapabilities(0x33);
  core_.SetWritingCapabilities(0x2428);
  core_.SetStatsRefreshInterval(250);
  core_.SetJournalingMode(2);
  core_.SetStoreDataInFiles(1);
  core_.SetSerializationMode(1);
  core_.SetMaxReaderThreadsPerFile(2);
  ASSERT_EQ(core_.OpenCache("", 1), 0) << core_.GetLastError();
  CacheObject& cache = *core_.GetCacheObjectForTest();
  EXPECT_EQ(cache.GetAutoFlush(), 0);
  EXPECT_STREQ(cache.GetName(), CoreHarness::kName);
  EXPECT_STREQ(cache.GetLocation(), h_.dir.path().c_str());
  EXPECT_EQ(cache.GetCompressCachedData(), 1);
  EXPECT_EQ(cache.GetCloseFlushDelay(), 7);
  EXPECT_EQ(cache.GetPurgeDelay(), 8);
  EXPECT_EQ(cache.GetFlushSizeThreshold(), 9);
  EXPECT_EQ(cache.GetFlushTimeThreshold(), 10);
  EXPECT_EQ(cache.GetFlushPolicy(), 4);
  // The size limit is the storage limit property, in MiB.
  EXPECT_EQ(cache.GetStorageSizeLimitEnabled(), 1);
  EXPECT_EQ(cache.GetStorageSizeLimit(), 12);
  EXPECT_EQ(cache.GetMaxFileCacheSize(), int64_t{5} << 20);
  EXPECT_EQ(cache.GetOffline(), 1);
  EXPECT_EQ(cache.GetCacheMode(), 1);
  EXPECT_EQ(cache.GetPurgeMode(), 3);
  EXPECT_EQ(cache.GetPurgeUnusedAfter(), 600);
  EXPECT_EQ(cache.GetReadBlockSize(), 0x20000);
  EXPECT_EQ(cache.GetWriteBlockSize(), 0x40000);
  EXPECT_EQ(cache.GetReadingCapabilities(), 0x418);
  EXPECT_EQ(cache.GetSetSizeCapabilitiesClosed(), 0);
  EXPECT_EQ(cache.GetSetSizeCapabilitiesOpen(), 0x13);
  EXPECT_EQ(cache.GetWritingCapabilities(), 0x2428);
  EXPECT_EQ(cache.GetStatsRefreshInterval(), 250);
  EXPECT_EQ(cache.GetJournalingMode(), 2);
  EXPECT_EQ(cache.GetStoreDataInFiles(), 1);
  EXPECT_EQ(cache.GetSerializationMode(), 1);
  EXPECT_EQ(cache.GetMaxReaderThreadsPerFile(), 2);
}

TEST_F(CoreProperties, NoSizeLimitLeavesTheObjectsOwnLimit) {
  CacheObject fresh("x", "y");
  ASSERT_EQ(core_.OpenCache("", 1), 0) << core_.GetLastError();
  CacheObject& cache = *core_.GetCacheObjectForTest();
  EXPECT_EQ(cache.GetStorageSizeLimitEnabled(), 0);
  EXPECT_EQ(cache.GetStorageSizeLimit(), fresh.GetStorageSizeLimit());
}

TEST_F(CoreProperties, OpenNeedsLocationAndNameAndAClosedCache) {
  core_.SetCacheLocation("");
  EXPECT_EQ(core_.OpenCache("", 1), kCacheInternalPropertyNotSet);
  EXPECT_STREQ(core_.GetLastError(), "Location not set.");
  core_.SetCacheLocation(h_.dir.path().c_str());
  core_.SetCacheName("");
  EXPECT_EQ(core_.OpenCache("", 1), kCacheInternalPropertyNotSet);
  EXPECT_STREQ(core_.GetLastError(), "Cache name not set.");
  EXPECT_EQ(core_.GetActive(), 0);
  core_.SetCacheName("cache");
  ASSERT_EQ(core_.OpenCache("", 1), 0);
  EXPECT_EQ(core_.OpenCache("", 1), kCacheInternalCacheOpen);
  EXPECT_STREQ(core_.GetLastError(), kActive);
  EXPECT_EQ(core_.CloseCache(0, 0), 0);
  EXPECT_EQ(core_.CloseCache(0, 0), kCacheInternalCacheNotOpen);
  EXPECT_STREQ(core_.GetLastError(), "Cannot perform the operation on the inactive cache");
}

TEST_F(CoreProperties, AFailedOpenLeavesNoCache) {
  // The location is a plain file: the storage cannot be made there.
  std::string file = h_.dir.File("plain");
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  core_.SetCacheLocation(file.c_str());
  int code = core_.OpenCache("", 1);
  EXPECT_NE(code, 0);
  EXPECT_EQ(core_.GetLastErrorCode(), code);
  EXPECT_EQ(core_.GetActive(), 0);
  EXPECT_EQ(core_.GetCacheObjectForTest(), nullptr);
}

TEST_F(CoreProperties, OperationsWithoutACacheFailAsInactive) {
  const std::vector<std::function<int(Core&)>> calls = {
      [](Core& c) { return c.CancelCleanup(); },
      [](Core& c) { return c.Clear(0, 0); },
      [](Core& c) { return c.FileClose("a"); },
      [](Core& c) {
        int64_t size;
        return c.FileGetSize("a", size);
      },
      [](Core& c) {
        int complete;
        char b[4];
        return c.FileRead("a", 0, b, 4, 0, 4, complete);
      },
      [](Core& c) {
        int64_t handle;
        return c.EnumerateCachedFiles(0, handle);
      },
      [](Core& c) { return c.RefreshStatistics(); },
      [](Core& c) { return c.ResetErrors(""); },
      [](Core& c) { return c.RequestCleanup(0); },
      [](Core& c) { return c.GetHasOrphanFiles() == 0 ? c.GetLastErrorCode() : -1; },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    core_.ClearLastError();
    EXPECT_EQ(calls[i](core_), kCacheInternalCacheNotOpen);
    EXPECT_EQ(core_.GetLastErrorCode(), kCacheInternalCacheNotOpen);
    EXPECT_STREQ(core_.GetLastError(), "Cannot perform the operation on the inactive cache");
  }
}

}  // namespace
}  // namespace corvenna
