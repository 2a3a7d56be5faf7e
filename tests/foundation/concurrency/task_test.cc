#include "foundation/sync/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sync/countdown_event.h"
#include "library/library_statics.h"
#include "tests/foundation/concurrency/cpu_usage.h"

namespace corvenna {
namespace {

using std::chrono::milliseconds;

int ReturnSeven(void*) {
  return 7;
}

// Every task that runs signals `arrived`, then waits until `gate` opens.
struct Gate {
  Gate(int tasks) {
    arrived.Init(tasks);
    gate.Init();
  }
  static int Run(void* argument) {
    auto* self = static_cast<Gate*>(argument);
    self->arrived.Signal();
    return self->gate.Wait(20000);
  }
  CountdownEvent arrived;
  ManualResetEvent gate;
};

bool Eventually(const std::function<bool()>& condition, int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 5) {
    if (condition()) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return condition();
}

TEST(TaskTest, WaitReturnsTheFunctionsResult) {
  Task seven(ReturnSeven, nullptr, nullptr);
  Task none(nullptr, nullptr, nullptr);
  ASSERT_EQ(seven.Start(), 0);
  ASSERT_EQ(none.Start(), 0);
  EXPECT_EQ(seven.Wait(), 7);
  EXPECT_EQ(none.Wait(), -1);
  EXPECT_TRUE(seven.IsFinished());
  EXPECT_FALSE(seven.IsCanceled());
  // A completed task cannot run again.
  EXPECT_EQ(seven.Start(), kCacheInternalInvalidContext);
  EXPECT_EQ(seven.Wait(), 7);
}

TEST(TaskTest, TaskWithCancelledTokenNeverRunsAndWaitReturnsAtOnce) {
  CancellationSource source;
  source.Cancel();
  std::atomic<int> runs{0};
  Task task([](void* runs) { return ++*static_cast<std::atomic<int>*>(runs); }, &runs,
            source.NewToken());
  EXPECT_TRUE(task.IsCanceled());
  EXPECT_TRUE(task.IsFinished());
  EXPECT_EQ(task.Start(), kCacheInternalInvalidContext);
  EXPECT_EQ(task.Wait(), kCacheInternalOperationCanceled);
  EXPECT_EQ(runs.load(), 0);
}

TEST(TaskTest, FunctionSeesItsTokenCancelled) {
  CancellationSource source;
  struct Context {
    CancellationToken* token;
    CountdownEvent started;
  } context{source.NewToken(), {}};
  context.started.Init(1);
  // The task owns the token; the function only reads it.
  Task task(
      [](void* argument) {
        auto* context = static_cast<Context*>(argument);
        context->started.Signal();
        return context->token->GetWaitEvent()->Wait(20000) ? 3 : 0;
      },
      &context, context.token);
  ASSERT_EQ(task.Start(), 0);
  context.started.GetWaitEvent()->Wait(-1);
  source.Cancel();
  EXPECT_EQ(task.Wait(), 3);
}

// Seventeen tasks that each wait for all the others can only finish when the
// pool runs all of them at once; afterwards the surplus worker leaves.
TEST(TaskPoolTest, SeventeenBlockingTasksRunAtOnceThenThePoolShrinksTo16) {
  constexpr int kTasks = 17;
  CountdownEvent all_running;
  all_running.Init(kTasks);
  auto wait_for_all = [](void* argument) {
    auto* all = static_cast<CountdownEvent*>(argument);
    all->Signal();
    return all->GetWaitEvent()->Wait(20000);
  };
  std::vector<std::unique_ptr<Task>> tasks;
  for (int i = 0; i < kTasks; i++) {
    tasks.push_back(std::make_unique<Task>(wait_for_all, &all_running, nullptr));
    ASSERT_EQ(tasks.back()->Start(), 0);
  }
  for (auto& task : tasks) EXPECT_EQ(task->Wait(), 1);
  TaskPool* pool = Task::Pool();
  EXPECT_TRUE(Eventually([&] { return pool->Busy() == 0 && pool->Total() == 16; }))
      << "total " << pool->Total() << ", busy " << pool->Busy();
}

TEST(TaskPoolTest, QueuedTaskCancelledWhileEveryWorkerIsBusyIsReleased) {
  constexpr int kBlockers = 17;
  Gate gate(kBlockers);
  std::vector<std::unique_ptr<Task>> blockers;
  for (int i = 0; i < kBlockers; i++) {
    blockers.push_back(std::make_unique<Task>(Gate::Run, &gate, nullptr));
    ASSERT_EQ(blockers.back()->Start(), 0);
  }
  ASSERT_EQ(gate.arrived.GetWaitEvent()->Wait(20000), 1);
  std::atomic<int> runs{0};
  auto count_run = [](void* runs) { return ++*static_cast<std::atomic<int>*>(runs); };
  Task queued(count_run, &runs, nullptr);
  ASSERT_EQ(queued.Start(), 0);  // no worker is free and none may be added
  ASSERT_EQ(queued.Start(), 0);  // still queued: not queued twice
  queued.Cancel();
  EXPECT_EQ(queued.Wait(), kCacheInternalOperationCanceled);
  gate.gate.Set();
  for (auto& blocker : blockers) EXPECT_EQ(blocker->Wait(), 1);
  // The second Start did not leave a copy in the queue for a worker to run.
  Task after(ReturnSeven, nullptr, nullptr);
  ASSERT_EQ(after.Start(), 0);
  EXPECT_EQ(after.Wait(), 7);
  EXPECT_EQ(runs.load(), 0);
}

// Sixteen workers kept busy until the end of the test and a seventeenth
// that finishes first, when short_running's gate opens.
class SeventeenBusyWorkers : public ::testing::Test {
 protected:
  void OccupyAll(Task::Function seventeenth) {
    for (int i = 0; i < 16; i++) {
      blockers.push_back(std::make_unique<Task>(Gate::Run, &long_running, nullptr));
      ASSERT_EQ(blockers.back()->Start(), 0);
    }
    ASSERT_EQ(long_running.arrived.GetWaitEvent()->Wait(20000), 1);
    blockers.push_back(std::make_unique<Task>(seventeenth, &short_running, nullptr));
    ASSERT_EQ(blockers.back()->Start(), 0);
    ASSERT_EQ(short_running.arrived.GetWaitEvent()->Wait(20000), 1);
  }
  void TearDown() override { ReleaseAll(); }
  void ReleaseAll() {
    short_running.gate.Set();
    long_running.gate.Set();
    for (auto& blocker : blockers) EXPECT_EQ(blocker->Wait(), 1);
  }
  Gate long_running{16}, short_running{1};
  std::vector<std::unique_ptr<Task>> blockers;
};

// The seventeenth worker finishing first must not leave while a task waits
// for a worker and the other sixteen stay busy.
TEST_F(SeventeenBusyWorkers, TaskQueuedBehindThemRunsWhenOneFinishes) {
  OccupyAll(Gate::Run);
  ManualResetEvent ran;
  ran.Init();
  Task queued([](void* ran) { return static_cast<ManualResetEvent*>(ran)->Set(); }, &ran, nullptr);
  ASSERT_EQ(queued.Start(), 0);
  short_running.gate.Set();
  EXPECT_EQ(ran.Wait(10000), 1) << "the queued task was left behind 16 busy workers";
  ReleaseAll();
  EXPECT_EQ(queued.Wait(), 1);
  TaskPool* pool = Task::Pool();
  EXPECT_TRUE(Eventually([&] { return pool->Busy() == 0 && pool->Total() == 16; }))
      << "total " << pool->Total() << ", busy " << pool->Busy();
}

// A worker's thread end runs other code (per-thread destructors) that may
// wait for locks; Start must never wait for a surplus worker to end.
TEST_F(SeventeenBusyWorkers, StartDoesNotWaitForALeavingWorkersThreadEnd) {
  static ManualResetEvent leaving, end_gate;
  leaving.Init();
  end_gate.Init();
  struct SlowThreadEnd {
    ~SlowThreadEnd() {
      leaving.Set();
      end_gate.Wait(20000);
    }
  };
  // The seventeenth worker finishes first, leaves and then ends slowly.
  OccupyAll([](void* gate) {
    thread_local SlowThreadEnd slow_end;
    (void)slow_end;
    return Gate::Run(gate);
  });
  short_running.gate.Set();
  ASSERT_EQ(leaving.Wait(20000), 1);
  // Sixteen busy workers: this Start adds a worker.
  ManualResetEvent started;
  started.Init();
  Task next(ReturnSeven, nullptr, nullptr);
  std::thread starter([&] {
    EXPECT_EQ(next.Start(), 0);
    started.Set();
  });
  EXPECT_EQ(started.Wait(5000), 1) << "Start waited for another thread's end";
  end_gate.Set();
  starter.join();
  EXPECT_EQ(next.Wait(), 7);
}

// A thread that waits for a task no worker is free for runs it itself; the
// workers, once free, must not run it a second time.
TEST_F(SeventeenBusyWorkers, QueuedTaskRunsOnTheThreadThatAsksOnce) {
  OccupyAll(Gate::Run);
  struct Runs {
    std::atomic<int> count{0};
    std::thread::id thread;
  } runs;
  auto record = [](void* argument) {
    auto* runs = static_cast<Runs*>(argument);
    runs->thread = std::this_thread::get_id();
    return ++runs->count + 40;
  };
  Task never_started(record, &runs, nullptr);
  EXPECT_FALSE(never_started.RunHereIfQueued());
  Task queued(record, &runs, nullptr);
  ASSERT_EQ(queued.Start(), 0);
  EXPECT_TRUE(queued.RunHereIfQueued());
  EXPECT_EQ(runs.thread, std::this_thread::get_id());
  EXPECT_EQ(queued.Wait(), 41);
  EXPECT_TRUE(queued.IsFinished());
  EXPECT_FALSE(queued.RunHereIfQueued());
  EXPECT_EQ(queued.Start(), kCacheInternalInvalidContext);
  // A task cancelled while queued is not run, and its Wait is released.
  Task cancelled(record, &runs, nullptr);
  ASSERT_EQ(cancelled.Start(), 0);
  cancelled.Cancel();
  EXPECT_FALSE(cancelled.RunHereIfQueued());
  EXPECT_EQ(cancelled.Wait(), kCacheInternalOperationCanceled);
  // A task a worker runs is not taken from it.
  EXPECT_FALSE(blockers.front()->RunHereIfQueued());
  ReleaseAll();
  Task after(ReturnSeven, nullptr, nullptr);
  ASSERT_EQ(after.Start(), 0);
  EXPECT_EQ(after.Wait(), 7);
  EXPECT_EQ(runs.count.load(), 1);
}

// Claimed under the owner's lock, run after it was let go: Wait on another
// thread holds until the run completed.
TEST_F(SeventeenBusyWorkers, ClaimedTaskCountsAsRunningUntilRunClaimed) {
  OccupyAll(Gate::Run);
  Task queued(ReturnSeven, nullptr, nullptr);
  ASSERT_EQ(queued.Start(), 0);
  ASSERT_TRUE(queued.ClaimQueued());
  EXPECT_FALSE(queued.ClaimQueued());
  EXPECT_FALSE(queued.IsFinished());
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    EXPECT_EQ(queued.Wait(), 7);
    waited = true;
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(waited.load());
  queued.RunClaimed();
  waiter.join();
  EXPECT_TRUE(waited.load());
}

TEST(TaskPoolTest, IdleWorkersUseNoMeasurableCpu) {
  Gate gate(4);
  std::vector<std::unique_ptr<Task>> tasks;
  for (int i = 0; i < 4; i++) {
    tasks.push_back(std::make_unique<Task>(Gate::Run, &gate, nullptr));
    ASSERT_EQ(tasks.back()->Start(), 0);
  }
  gate.arrived.GetWaitEvent()->Wait(-1);
  gate.gate.Set();
  for (auto& task : tasks) task->Wait();
  ASSERT_GE(Task::Pool()->Total(), 4u);
  double before = ProcessCpuSeconds();
  std::this_thread::sleep_for(milliseconds(kIdleMeasureMs));
  EXPECT_LT(ProcessCpuSeconds() - before, kIdleCpuBoundSeconds);
  EXPECT_GE(Task::Pool()->Total(), 4u);  // idle workers stay
}

TEST(TaskPoolTest, StepsAreLoggedAtDetailLevel) {
  static std::mutex mutex;
  static std::vector<std::string> lines;
  DebugLog::SetLogLevel(4);
  LogHook hook = [](void*, int level, const char* text) {
    std::lock_guard<std::mutex> lock(mutex);
    if (level == 4) lines.push_back(text);
  };
  DebugLog::SetHook(hook, nullptr);
  Task task(ReturnSeven, nullptr, nullptr);
  ASSERT_EQ(task.Start(), 0);
  task.Wait();
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& line : lines)
      if (line.rfind("task thread method task completed, threads total: ", 0) == 0) return true;
    return false;
  }));
  DebugLog::RemoveHook(hook, nullptr);
  DebugLog::SetLogLevel(0);
  char address[32];
  snprintf(address, sizeof address, "%016llX",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&task)));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], std::string("Starting task ") + address);
  bool found = false;
  for (const std::string& line : lines)
    found |=
        line.rfind(std::string("Task thread method task found ") + address + ", threads total: ",
                   0) == 0;
  EXPECT_TRUE(found);
}

// The unload path: the pool's destructor must wait for the running task and
// its worker, while the log its worker still writes to exists.
TEST(TaskPoolTest, UnloadWaitsForARunningTask) {
  struct Slow {
    CountdownEvent started;
    std::atomic<bool> finished{false};
  } slow;
  slow.started.Init(1);
  std::atomic<int> lines{0};
  DebugLog::SetLogLevel(4);
  LogHook hook = [](void* lines, int, const char*) {
    static_cast<std::atomic<int>*>(lines)->fetch_add(1);
  };
  DebugLog::SetHook(hook, &lines);
  Task task(
      [](void* argument) {
        auto* slow = static_cast<Slow*>(argument);
        slow->started.Signal();
        std::this_thread::sleep_for(milliseconds(300));
        slow->finished = true;
        return 5;
      },
      &slow, nullptr);
  ASSERT_EQ(task.Start(), 0);
  slow.started.GetWaitEvent()->Wait(-1);
  LibraryStaticsDestroy();
  EXPECT_TRUE(slow.finished.load());
  EXPECT_EQ(Task::Pool(), nullptr);
  EXPECT_EQ(task.Wait(), 5);
  Task late(ReturnSeven, nullptr, nullptr);
  EXPECT_EQ(late.Start(), kCacheInternalInvalidContext);
  LibraryStaticsInit();
  DebugLog::RemoveHook(hook, &lines);
  DebugLog::SetLogLevel(0);
  EXPECT_GT(lines.load(), 0);
  Task again(ReturnSeven, nullptr, nullptr);
  ASSERT_EQ(again.Start(), 0);
  EXPECT_EQ(again.Wait(), 7);
}

}  // namespace
}  // namespace corvenna
