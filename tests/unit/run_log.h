// A run log in a scratch folder that lives as long as the test program, with the options reset
// and their log path set to it (companion files are named after it).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "tests/unit/scratch.h"

namespace orv_test {

// The log's path; a log that cannot be opened fails the calling test.
inline std::string OpenScratchRunLog() {
  static ScratchFolder* folder = new ScratchFolder;
  const std::string path = *folder / "run.log";
  EXPECT_EQ(orv::OpenLog(path.c_str()), 0);
  orv::SetDefaultOptions(&orv::g_options);
  std::snprintf(orv::g_options.log_path, sizeof orv::g_options.log_path, "%s", path.c_str());
  return path;
}

}  // namespace orv_test
