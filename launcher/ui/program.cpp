// orv-launcher's entry point.
#include "launcher/platform/shell.h"
#include "launcher/ui/launcher_main.h"

// Passes the program arguments and loader file name to LauncherMain, whose result becomes the exit
// code.
int main(int argc, char** argv) {
  return orv::LauncherMain(lplat::ProgramArguments(argc, argv), lplat::LoaderFileName());
}
