// orv_main: the core library's one export, called by the loader with no arguments.
#include <string>
#include <vector>

#include "core/runtime/startup.h"
#include "platform/platform.h"

extern "C" __attribute__((visibility("default"))) int orv_main(void) {
  std::vector<std::string> args;
  if (!plat::CommandLineArguments(&args)) args.clear();  // a usage error
  orv::RunCore(args);
}
