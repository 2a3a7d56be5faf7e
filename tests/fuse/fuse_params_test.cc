// LinuxFUSEParams text to libfuse arguments.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/fuse_params.h"

namespace corvenna {
namespace {

std::vector<std::string> Arguments(const char* text) {
  std::vector<std::string> out;
  ForEachFuseArgument(text, [&](const char* argument) {
    out.push_back(argument);
    return 0;
  });
  return out;
}

TEST(FuseParams, TextSplitsAtSpaceDashAndOptionsLoseTheirValueIntoASecondArgument) {
  struct {
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"no dash at all", {}},
      {"-f", {"-f"}},
      {"ignored -d", {"-d"}},
      {"-f -o allow_other", {"-f", "-o", "allow_other"}},
      {"-o fsname=my fs -s", {"-o", "fsname=my fs", "-s"}},
      {"-d  -s", {"-d", "-s"}},
      {"-d -", {"-d"}},
      {"-oallow_other,ro", {"-oallow_other,ro"}},
      {"-a-b -c", {"-a-b", "-c"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Arguments(c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST(FuseParams, AFailingAddEndsTheScanWithItsCode) {
  int calls = 0;
  EXPECT_EQ(ForEachFuseArgument("-a -b -c", [&](const char*) { return ++calls == 2 ? 12 : 0; }),
            12);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace corvenna
