/* The loader: its image holds the game's address range; it finds the core beside itself and hands
   over. ORV_CORE_NAME is the core library's file name on this target, set by the build. */
#include "loader/loader_host.h"

#define kNotFound "orv-loader: " ORV_CORE_NAME " not found next to the exe\n"
#define kNoExport "orv-loader: " ORV_CORE_NAME " does not export orv_main\n"
#define kTooLong "orv-loader: path too long\n"

void loader_main(void) {
  unsigned length = loader_host_own_path();
  loader_host_touch_reservation();
  unsigned prefix = loader_host_folder_prefix(length);
  if (prefix + sizeof(ORV_CORE_NAME) >= kLoaderPathCapacity) loader_host_fail(kTooLong);
  if (!loader_host_load_core(prefix)) loader_host_fail(kNotFound);
  OrvMain orv_main = loader_host_find_main();
  if (!orv_main) loader_host_fail(kNoExport);
  loader_host_exit(orv_main());
}
