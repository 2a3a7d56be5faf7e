// Threads calling one component at once: each thread's Config answers,
// status error text copies and platform request copies are its own and stay
// as they were until that thread's next such call, while other threads make
// theirs (run under ASan and TSan).
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cache/component/cache_facade.h"
#include "corvenna.h"

namespace corvenna {
namespace {

constexpr int kRounds = 2000;

// Answers every platform request with the calling thread's own text, a
// fresh one each time, and frees it when the front says so.
int PlatformHandler(void*, int id, int count, void** slots, int*) {
  if (id != 2004) return 0;
  if (count == 2) {
    delete[] static_cast<char*>(slots[1]);
    return 0;
  }
  void** items = static_cast<void**>(slots[1]);
  const std::string text = "answer of " + std::to_string(reinterpret_cast<uintptr_t>(slots[0]));
  char* copy = new char[text.size() + 1];
  memcpy(copy, text.c_str(), text.size() + 1);
  items[0] = copy;
  return 0;
}

class FrontThreads : public ::testing::Test {
 protected:
  std::string Config(const char* statement) {
    std::vector<void*> slots = {const_cast<char*>(statement), nullptr};
    EXPECT_EQ(
        Corvenna_Brennic_Do(handle, CORVENNA_BRENNIC_DO_CONFIG, 2, slots.data(), nullptr, nullptr),
        0);
    return slots[1] ? static_cast<const char*>(slots[1]) : "(null)";
  }
  const char* Config(const char* statement, std::vector<void*>& slots) {
    slots = {const_cast<char*>(statement), nullptr};
    Corvenna_Brennic_Do(handle, CORVENNA_BRENNIC_DO_CONFIG, 2, slots.data(), nullptr, nullptr);
    return static_cast<const char*>(slots[1]);
  }
  CacheFacade& Front() { return *static_cast<CacheFacade*>(static_cast<CacheEventSink*>(handle)); }
  void Publish(const char* text) {
    CacheStatusInfo info;
    info.SetErrorCode(5);
    info.SetErrorText(text);
    info.SetFlags(CacheStatusInfo::kTextValid);
    Front().core().StoreStatus(nullptr, &info);
  }

  void* handle = Corvenna_Brennic_Create(PlatformHandler, nullptr, nullptr, 0);
  ~FrontThreads() override { Corvenna_Brennic_Destroy(handle); }
};

TEST_F(FrontThreads, ConfigAnswersOfTwoThreadsStayTheirOwn) {
  std::atomic<int> failures{0};
  auto worker = [&](const char* statement, const char* expected) {
    for (int k = 0; k < kRounds; ++k) {
      std::vector<void*> slots;
      const char* answer = Config(statement, slots);
      std::vector<void*> other;
      const char* version = Config(k % 2 ? "BuildInfo" : "MajorVersion", other);
      if (!answer || !version || std::string(answer) != expected ||
          std::string(version) != (k % 2 ? "22.0.8476" : "22"))
        ++failures;
    }
  };
  // One thread asks a core key whose answer is per thread, the other the
  // constants; both ask both.
  std::thread a(worker, "MaxReaderThreadsPerFile", "4");
  std::thread b(worker, "StatsRefreshInterval", "100");
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(FrontThreads, StatusErrorTextCopiesLastUntilTheReadersNextGet) {
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread writer([&] {
    for (int k = 0; !stop.load(); ++k) Publish(k % 2 ? "first text" : "second, longer text");
  });
  auto reader = [&] {
    for (int k = 0; k < kRounds; ++k) {
      const char* copy = reinterpret_cast<const char*>(Corvenna_Brennic_Get(
          handle, CORVENNA_BRENNIC_PROP_STATUS_ERROR_TEXT, 0, nullptr, nullptr));
      const std::string seen = copy;
      if (seen != "" && seen != "first text" && seen != "second, longer text") ++failures;
      std::this_thread::yield();
      if (seen != copy) ++failures;  // changed under the reader
    }
  };
  std::thread r1(reader), r2(reader);
  r1.join();
  r2.join();
  stop = true;
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(
      Corvenna_Brennic_Get(handle, CORVENNA_BRENNIC_PROP_STATUS_ERROR_CODE, 0, nullptr, nullptr),
      5);
}

TEST_F(FrontThreads, PlatformRequestCopiesOfTwoThreadsStayTheirOwn) {
  std::atomic<int> failures{0};
  auto worker = [&](int code) {
    const std::string expected = "answer of " + std::to_string(code);
    for (int k = 0; k < kRounds; ++k) {
      void* items[1] = {nullptr};
      int sizes[1] = {-1};
      int kind = code, count = 1;
      if (Front().FirePlatformRequest(kind, count, items, sizes) != 0 || !items[0]) {
        ++failures;
        continue;
      }
      const char* copy = static_cast<const char*>(items[0]);
      std::this_thread::yield();
      if (expected != copy) ++failures;
    }
  };
  std::thread a(worker, 11), b(worker, 12);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(FrontThreads, GetsSetsAndConfigOfSeveralThreadsMix) {
  std::atomic<int> failures{0};
  auto worker = [&](int id) {
    for (int k = 0; k < kRounds; ++k) {
      // The settings that may change while a cache is open.
      if (Corvenna_Brennic_Set(handle, CORVENNA_BRENNIC_PROP_AUTO_FLUSH, 0,
                               reinterpret_cast<void*>(static_cast<intptr_t>(k % 2)), 0) != 0)
        ++failures;
      if (Corvenna_Brennic_Get(handle, 10000 + CORVENNA_BRENNIC_PROP_AUTO_FLUSH, 0, nullptr,
                               nullptr) > 1)
        ++failures;
      int64_t user = id, back = 0;
      Corvenna_Brennic_Set(handle, CORVENNA_BRENNIC_PROP_USER_DATA, 0, &user, 0);
      Corvenna_Brennic_Get(handle, CORVENNA_BRENNIC_PROP_USER_DATA, 0, nullptr, &back);
      if (back < 1 || back > 4) ++failures;
      if (Config("MajorVersion") != "22") ++failures;
      // Each thread's last error is its own.
      Corvenna_Brennic_SetLastErrorAndCode(handle, id, "mine");
      if (Corvenna_Brennic_GetLastErrorCode(handle) != id) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int id = 1; id <= 4; ++id) threads.emplace_back(worker, id);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace corvenna
