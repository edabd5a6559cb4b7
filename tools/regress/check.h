// Runs the scenes and checks (or records) their frames.
#pragma once

#include <string>
#include <vector>

#include "tools/regress/options.h"
#include "tools/regress/scenes.h"
#include "tools/regress/table.h"

namespace regress {

constexpr int kExitAllEqual = 0;
constexpr int kExitSomeDiffer = 1;

struct Outcome {
  int exit_code = kExitAllEqual;
  std::string setup_error;  // set when the run could not be carried out at all
};

// Prints one line per frame and a summary. With --record, the rows of the scenes and renderers
// run are replaced in *table and the table file is written (only when no frame is missing).
Outcome CheckScenes(const Options& options, const std::vector<Scene>& scenes,
                    const std::string& scratch, FrameTable* table);

}  // namespace regress
