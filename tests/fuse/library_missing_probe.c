/* Run where libfuse cannot be loaded: Mount reports -79 with its message
 * every time, and the rest of the FUSE component keeps working. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "corvenna.h"

static int failures;

static void Check(int ok, const char* what) {
  if (!ok) {
    printf("probe: FAILED: %s\n", what);
    failures++;
  }
}

int main(void) {
  static const char kMessage[] =
      "libfuse.so or libfuse.so.2 must be present in the system, but none could be located. "
      "Please, install the libfuse package.";
  void* fuse = Corvenna_FUSE_Create(NULL, NULL, NULL, 0);
  Check(fuse != NULL, "Create");
  void* mount[1] = {"/tmp"};
  for (int i = 0; i < 2; i++) {
    Check(Corvenna_FUSE_Do(fuse, CORVENNA_FUSE_DO_MOUNT, 1, mount, NULL, NULL) == -79, "Mount -79");
    Check(Corvenna_FUSE_GetLastErrorCode(fuse) == -79, "last error code -79");
    Check(strcmp(Corvenna_FUSE_GetLastError(fuse), kMessage) == 0, "message");
  }
  void* status[2] = {NULL, (void*)(intptr_t)-1};
  Check(Corvenna_FUSE_Do(fuse, CORVENNA_FUSE_DO_LIBRARY_STATUS, 2, status, NULL, NULL) == 0 &&
            (int)(intptr_t)status[1] == 1,
        "library status 1");
  int64_t version = -1;
  Check(Corvenna_FUSE_Do(fuse, CORVENNA_FUSE_DO_LIBRARY_VERSION, 1, status, NULL, &version) == 0 &&
            version == 0,
        "library version 0");
  /* Other methods still succeed; the mount's text stays until replaced. */
  void* config[2] = {"BuildInfo", NULL};
  Check(Corvenna_FUSE_Do(fuse, CORVENNA_FUSE_DO_CONFIG, 2, config, NULL, NULL) == 0 &&
            strcmp((const char*)config[1], "22.0.8476") == 0,
        "config");
  Check(Corvenna_FUSE_GetLastErrorCode(fuse) == 0, "code 0 after success");
  Check(strcmp(Corvenna_FUSE_GetLastError(fuse), kMessage) == 0, "text kept");
  Check(Corvenna_FUSE_Do(fuse, CORVENNA_FUSE_DO_UNMOUNT, 0, NULL, NULL, NULL) == 0, "Unmount");
  Check(Corvenna_FUSE_Destroy(fuse) == 0, "Destroy");
  if (!failures) printf("probe: ok\n");
  return failures ? 1 : 0;
}
