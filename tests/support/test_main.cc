// Test main: builds the library's statics in load order, as the shared
// library's load hook does, so that tests see the process they will run in.
#include <gtest/gtest.h>

#include "library/library_statics.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  corvenna::LibraryStaticsInit();
  int result = RUN_ALL_TESTS();
  corvenna::LibraryStaticsDestroy();
  return result;
}
