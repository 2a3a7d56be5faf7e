// Load and unload hooks of libcorvenna.so.22.
#include "library/library_statics.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() {
  corvenna::LibraryStaticsInit();
}

__attribute__((destructor)) void OnLibraryUnload() {
  corvenna::LibraryStaticsDestroy();
}

}  // namespace
