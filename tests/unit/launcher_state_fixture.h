// A launcher state as the interface tests start it: the embedded faces, settings read from nothing
// into <folder>/orv.ini, the data folder in the scratch folder, 96 DPI.
#pragma once

#include <string>

#include "launcher/ui/launcher_ui.h"
#include "tests/unit/scratch.h"

namespace orv_test {

inline void StartLauncherState(orv::LauncherState* s, const ScratchFolder& dir,
                               const std::string& loader) {
  orv::RegisterEmbeddedFaces();
  s->store.path = dir / "orv.ini";
  orv::ReadSettingsText(&s->store, "", false);
  s->paths.settings_file = s->store.path;
  s->paths.loader = loader;
  s->paths.data_folder = dir / "data";
  orv::SetSurfaceDpi(&s->surface, 96);
}

}  // namespace orv_test
