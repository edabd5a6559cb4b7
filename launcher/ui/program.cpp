// orv-launcher's entry point.
#include <string>
#include <vector>

#include "launcher/ui/launcher_main.h"
#include "launcher/platform/shell.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  if (!plat::CommandLineArguments(&args)) args.assign(argv, argv + argc);
  return orv::LauncherMain(args, lplat::LoaderFileName());
}
