// The start the GPU model's tests share: a run log and a PGRAPH log path in a scratch folder that
// lives as long as the test program, and an arena of their own for guest memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "core/gl/renderer_state.h"
#include "core/gpu/dma.h"
#include "core/gpu/graphics.h"
#include "core/gpu/nv2a.h"
#include "core/image/address_space.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"
#include "platform/exceptions.h"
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

// The same with the arena write-watched (faults that are not the watch's pass on), and a region
// of region_bytes allocated in it, not at its start.
inline void OpenWatchedGpuTestRun(GpuTestRun* run, uint32_t region_bytes, uint8_t** region) {
  static ScratchFolder* folder = new ScratchFolder;
  run->log_path = *folder / "run.log";
  run->pgraph_path = *folder / "run-pgraph.log";
  ASSERT_EQ(orv::OpenLog(run->log_path.c_str()), 0);
  ASSERT_TRUE(plat::InstallFirstExceptionHandler([](plat::ExceptionRecord*, plat::CpuContext*) {
    return plat::ExceptionDisposition::kContinueSearch;
  }));
  run->arena = static_cast<uint8_t*>(plat::Reserve(nullptr, orv::kArenaSize, true));
  ASSERT_NE(run->arena, nullptr);
  orv::UseArenaForTesting(run->arena, 0);
  ASSERT_NE(orv::ArenaAllocate(0x1000, 0x1000, 0, 0), nullptr);
  *region = static_cast<uint8_t*>(orv::ArenaAllocate(region_bytes, 0x1000, 0, 0));
  ASSERT_NE(*region, nullptr);
}

// The game's writes into watched memory, made from a thread of their own as the game's are.
inline void OnGameThread(const std::function<void()>& writes) {
  std::thread(writes).join();
}

// Where the tests put RAMHT (the hash table of object handles) in instance memory.
constexpr uint32_t kTestRamhtOffset = 0x10000;

// A RAMHT entry: slot (entries are probed in order from the hash slot), handle, object instance.
inline void RamhtHandle(uint32_t slot, uint32_t handle, uint32_t instance) {
  orv::WriteRamhtEntry(kTestRamhtOffset, slot, handle, instance);
}

// A DMA object (class 0x3D) over [base, base + limit] of guest physical memory.
inline void DmaObjectAt(uint32_t instance, uint32_t base, uint32_t limit) {
  orv::WriteDmaObject(instance, base, limit);
}

// A clean slate for a renderer test in a watched arena: the region zeroed by the game and the
// writes harvested, instance memory cleared, RAMHT at kTestRamhtOffset on channel 0, the engine
// reset and a 3D object (class 0x97) at instance_3d.
inline void ResetGpuObjects(uint8_t* region, size_t region_bytes, uint32_t instance_3d) {
  OnGameThread([&] { std::memset(region, 0, region_bytes); });
  orv::HarvestWriteWatch();
  std::memset(orv::InstanceMemory(0, 0x100000), 0, 0x100000);
  orv::SetShadowWord(orv::kRamhtRegister, kTestRamhtOffset >> 8);
  orv::SetShadowWord(orv::kChannelRegister, 0);
  orv::ResetGraphicsForTesting();
  orv::Store32(orv::InstanceMemory(instance_3d, 12), 0x97);
}

}  // namespace orv_test
