// The FUSE component's own result codes, beside the foundation's
// (foundation/base/result_codes.h), the shared ones that corvenna.h names for
// C callers, and errno values, which the core records as they are.
#ifndef CORVENNA_FUSE_FUSE_RESULT_H_
#define CORVENNA_FUSE_FUSE_RESULT_H_

#include "corvenna.h"

namespace corvenna {

enum FuseResult : int {
  // Set of an unknown or read-only property, request 2003, and a method
  // that writes its result without a place to write it.
  kFuseRefused = -1,
  // Mount found no libfuse to load.
  kFuseLibraryMissing = CORVENNA_FUSE_ERR_NO_LIBRARY,
};

}  // namespace corvenna

#endif  // CORVENNA_FUSE_FUSE_RESULT_H_
