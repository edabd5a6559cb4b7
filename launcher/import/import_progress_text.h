// The figures shown while an import runs: the bar's permille, the percent and gigabytes, the
// status line, and the speed with the time left.
#pragma once

#include <string>

#include "launcher/import/game_import.h"

namespace orv {

constexpr uint64_t kSpeedLineDelayMs = 3000;  // no speed is shown before this much copying

struct ImportProgressText {
  int permille;         // of the bar, 0 to 1000
  std::string figures;  // "42%   ·   1.20 of 2.85 GB"
  std::string status;   // what the job is doing
  std::string speed;    // speed and time left; empty when not known yet
};

ImportProgressText DescribeImportProgress(const ImportProgress& progress);

}  // namespace orv
