// One run of the loader on a scene with one renderer, a shot of the frames the scene checks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/regress/scenes.h"

namespace regress {

struct SceneRun {
  std::map<uint32_t, std::string> shots;  // frame number -> its PNG, for the frames written
  std::string problem;                    // why frames may be missing; empty when none is known
  std::string log;                        // the loader's log
};

// The loader's arguments: hidden window, a shot of every frame the scene needs (and as few
// others as a common step allows), the log in the scratch folder, no run limits of its own
// (the runner's timeout bounds the run), then the scene's options.
std::vector<std::string> LoaderArguments(const std::string& loader, const Scene& scene,
                                         const std::string& renderer, const std::string& log);

// Starts the loader and waits until it ends, every wanted shot is written (the loader is then
// stopped) or timeout_s passes. Shots of frames not wanted are deleted as they appear.
SceneRun RunScene(const std::string& loader, const Scene& scene, const std::string& renderer,
                  const std::string& scratch, uint32_t timeout_s);

// The argument quoted as the C runtime's command-line parser takes it back.
std::string QuoteArgument(const std::string& arg);

}  // namespace regress
