// The runner's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace regress {

struct Options {
  std::string scenes_path, table_path;
  bool record = false;
  std::vector<std::string> renderers = {"soft", "gl"};
  std::vector<std::string> only_scenes;  // empty: every scene
  std::string out = "orv-regress-out";
  std::string keep_pictures;
  std::string loader;
  std::string xbe_folder;  // empty: the scene list's folder
  std::string scratch;     // empty: a temporary folder of our own
  uint32_t timeout_s = 300;
};

extern const char kUsage[];

// False with the reason in *error (the usage text is for the caller to print).
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

}  // namespace regress
