// The scene list: what to run (an XBE and the loader's options) and which frames to check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace regress {

struct Scene {
  std::string name;                  // letters, digits, '_', '-', '.': it names files
  std::string xbe;                   // resolved against the list's folder (or --xbe-folder)
  std::vector<uint32_t> frames;      // ascending, no repeats
  std::vector<std::string> options;  // passed to the loader after the runner's own
  int line = 0;
};

// Splits a line into words at blanks; double quotes group a word ("" inside for a quote).
// False when a quote is not closed.
bool SplitWords(const std::string& line, std::vector<std::string>* words);

// "1,3,5" into ascending distinct frame numbers (each 1 or more). False on anything else.
bool ParseFrames(const std::string& text, std::vector<uint32_t>* frames);

// Lines "<name> <xbe> <frames> [loader options]"; blank lines and "#" comments are skipped. A
// relative XBE path is taken from xbe_folder. False with the reason (and line) in *error.
bool ParseScenes(const std::string& text, const std::string& xbe_folder, std::vector<Scene>* scenes,
                 std::string* error);

}  // namespace regress
