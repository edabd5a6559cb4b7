// Placeholder until the other half lands.
// A register file of plain memory: enough for the pusher's RAMHT registers and instance memory.
#include "core/gpu/nv2a.h"

#include "core/gpu/graphics.h"

namespace orv {
namespace {

constexpr uint32_t kRegisterWords = 0x400000;
constexpr uint32_t kRaminSize = 0x100000;

uint32_t g_shadow[kRegisterWords];
bool g_modelled = false;

}  // namespace

void StartGpuModel(const char* pgraph_log_path) {
  g_modelled = true;
  StartGraphicsEngine(pgraph_log_path);
}

bool GpuModelled() {
  return g_modelled;
}

uint32_t ReadRegisterForModel(uint32_t offset) {
  if (offset > 0xFFFFFF) return 0;
  return g_shadow[offset / 4];
}

uint8_t* InstanceMemory(uint32_t ramin_offset, uint32_t length) {
  if (ramin_offset > kRaminSize - 1 || length > kRaminSize - ramin_offset) return nullptr;
  return reinterpret_cast<uint8_t*>(g_shadow) + kRaminOffset + (ramin_offset & ~3u);
}

uint32_t VblankCount() {
  return 0;
}

void RequestKick(uint32_t) {}

uint32_t ShadowWord(uint32_t offset) {
  return g_shadow[(offset & 0xFFFFFF) / 4];
}

void SetShadowWord(uint32_t offset, uint32_t value) {
  g_shadow[(offset & 0xFFFFFF) / 4] = value;
}

uint32_t* ShadowRegistersForTesting() {
  return g_shadow;
}

}  // namespace orv
