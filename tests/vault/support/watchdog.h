// Watchdog: aborts the test process when a scope outlives its limit, so
// that a deadlock fails a concurrency test with a message instead of
// hanging the run until CTest's timeout.
#ifndef CORVENNA_TESTS_VAULT_SUPPORT_WATCHDOG_H_
#define CORVENNA_TESTS_VAULT_SUPPORT_WATCHDOG_H_

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace corvenna {

class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit)
      : what_(std::move(what)), thread_([this, limit] { Watch(limit); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      done_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void Watch(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (woken_.wait_for(guard, limit, [this] { return done_; })) return;
    std::fprintf(stderr, "watchdog: %s still running after %lld s, aborting\n", what_.c_str(),
                 static_cast<long long>(limit.count()));
    std::abort();
  }

  std::string what_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_SUPPORT_WATCHDOG_H_
