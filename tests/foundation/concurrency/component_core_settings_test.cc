// Settings are written by configuration on one thread while event raisers
// read them on others; ThreadSanitizer reports any of them that races.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "foundation/component/component_core.h"

namespace corvenna {
namespace {

// One thread rewrites six settings through Config 2000 times while a second reads them back,
// through getters and through Config calls that name a setting without a value, until the atomic
// flag stops it. The value checks are loose because any number written so far may be seen.
TEST(ComponentCoreSettings, ReadWhileAnotherThreadConfiguresWithoutARace) {
  ComponentCore core;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const char* result;
    for (int i = 0; i < 2000; ++i) {
      std::string n = std::to_string(i);
      core.Config(("CodePage=" + n).c_str(), result);
      core.Config(("LogLevel=" + n).c_str(), result);
      core.Config(("CharsetMode=" + n).c_str(), result);
      core.Config(("LogDebugOption=" + n).c_str(), result);
      core.Config(("LogDebugFile=/tmp/log-" + n + "-with-a-longer-name").c_str(), result);
      core.Config(i % 2 ? "ZeroMemory=1" : "ZeroMemory=0", result);
    }
    done = true;
  });
  std::thread reader([&] {
    const char* result;
    while (!done) {
      EXPECT_GE(core.GetCodePage(), 0);
      EXPECT_GE(core.GetLogLevel(), 0);
      core.Config("LogDebugFile", result);
      // Taken as a copy so that both conditions and the failure message look at the same text.
      // Empty is accepted because the reader may get here before the writer's first LogDebugFile.
      std::string file = result;
      EXPECT_TRUE(file.empty() || file.rfind("/tmp/log-", 0) == 0) << file;
      core.Config("CharsetMode", result);
      core.Config("ZeroMemory", result);
      core.Config("LogDebugOption", result);
    }
  });
  writer.join();
  reader.join();
  const char* result;
  // The writer's last pass, i = 1999, is odd and left ZeroMemory at 1.
  core.Config("ZeroMemory=0", result);
}

}  // namespace
}  // namespace corvenna
