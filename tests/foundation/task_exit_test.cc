#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/sync/task.h"
#include "library/library_statics.h"

namespace corvenna {
namespace {

// An application may end the process from an event handler that runs on a
// pool worker; exit() then runs the unload hooks on that worker, and the
// pool's destructor must not wait for the thread it runs on.
TEST(TaskPoolExitTest, ExitFromATaskDoesNotWaitForItsOwnWorker) {
  EXPECT_EXIT(
      {
        alarm(30);  // a hang fails the test instead of blocking the run
        atexit([] { LibraryStaticsDestroy(); });
        static Task task([](void*) -> int { exit(3); }, nullptr, nullptr);
        task.Start();
        for (;;) pause();
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace corvenna
