// The run-time libfuse table on a machine with libfuse 2.9 installed.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "fuse/fuse_library.h"

namespace corvenna {
namespace {

TEST(FuseLibrary, LoadsOnceAndBindsTheChannelBasedFuseNew) {
  FuseLibrary* library = FuseLibraryHolder::Get();
  ASSERT_EQ(FuseLibraryHolder::Get(), library);
  ASSERT_NE(library->handle, nullptr);
  EXPECT_TRUE(library->CanMount());
  EXPECT_NE(library->fuse_loop_mt, nullptr);
  EXPECT_NE(library->fuse_version, nullptr);

  // Plain dlsym may find a compatibility fuse_new with another signature.
  void* handle = dlopen("libfuse.so.2", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(library->fuse_new), dlvsym(handle, "fuse_new", "FUSE_2.6"));
  dlclose(handle);
}

}  // namespace
}  // namespace corvenna
