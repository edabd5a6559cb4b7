// Placeholder until the other half lands.
// The NV2A register model: the register window, instance memory, vblank count and kick requests.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint32_t kNv2aMmioBase = 0xFD000000;
constexpr uint32_t kRaminOffset = 0x700000;  // PRAMIN in the register window

// Start-up of the GPU model (registers, PRAMIN alias, window reservation, log lines); ends by
// calling StartGraphicsEngine(pgraph_log_path). Called once by the core's start-up.
void StartGpuModel(const char* pgraph_log_path);
bool GpuModelled();
// The register rules for the model's own reads. Offsets above 0xFFFFFF read 0.
uint32_t ReadRegisterForModel(uint32_t offset);
// Host pointer into instance memory (RAMIN offset, length) or nullptr.
uint8_t* InstanceMemory(uint32_t ramin_offset, uint32_t length);
uint32_t VblankCount();
void RequestKick(uint32_t put);  // the stall rescue's kick request

// The shadow register file, for unit tests that set registers and instance memory directly.
uint32_t* ShadowRegistersForTesting();
// The shadow word of an offset, as the register model keeps it.
uint32_t ShadowWord(uint32_t offset);
void SetShadowWord(uint32_t offset, uint32_t value);

}  // namespace orv
