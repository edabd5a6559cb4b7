// The start the GPU model's tests share: a run log and a PGRAPH log path in a scratch folder that
// lives as long as the test program, and an arena of their own for guest memory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/image/address_space.h"
#include "core/runtime/log.h"
#include "platform/memory.h"
#include "tests/unit/scratch.h"

namespace orv_test {

struct GpuTestRun {
  std::string log_path, pgraph_path;
  uint8_t* arena = nullptr;
};

// Opens the run log and makes the arena; a failed step fails the calling test.
inline void OpenGpuTestRun(GpuTestRun* run) {
  static ScratchFolder* folder = new ScratchFolder;
  run->log_path = *folder / "run.log";
  run->pgraph_path = *folder / "run-pgraph.log";
  ASSERT_EQ(orv::OpenLog(run->log_path.c_str()), 0);
  run->arena = static_cast<uint8_t*>(plat::Reserve(nullptr, orv::kArenaSize, false));
  ASSERT_NE(run->arena, nullptr);
  orv::UseArenaForTesting(run->arena, 0);
}

}  // namespace orv_test
