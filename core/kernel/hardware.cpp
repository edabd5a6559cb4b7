// Kernel services for the console's hardware: the AV pack's video encoder, the PCI bus and the
// network PHY. Every answer is that of a console with nothing unusual attached.
#include <cstring>

#include "core/kernel/guest_address.h"
#include "core/kernel/kernel.h"
#include "core/kernel/settings.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"

namespace orv {
namespace {

// The encoder option that asks for the AV pack's video standard.
constexpr uint32_t kAvQueryAvCapabilities = 6;
constexpr uint32_t kAvCapabilitiesNtsc = 0x400101;
constexpr uint32_t kAvCapabilitiesPal = 0xC00301;
constexpr uint32_t kAvCapabilityWidescreen = 0x10000;

// (register base, option, parameter, result out)
uint64_t AvSendTVEncoderOption(uint32_t* args) {
  uint32_t result = 0;
  if (args[1] == kAvQueryAvCapabilities)
    result = (ConsoleIsNtsc() ? kAvCapabilitiesNtsc : kAvCapabilitiesPal) |
             (g_options.widescreen ? kAvCapabilityWidescreen : 0);
  if (args[3] != 0) Store32(At(args[3]), result);
  return 0;
}

// AvSetDisplayMode (…) and AvSetSavedDataAddress (address): the picture goes through the GPU model.
uint64_t AvNothing(uint32_t*) {
  return 0;
}

uint64_t AvGetSavedDataAddress(uint32_t*) {
  return 0;
}

// (bus, slot, register, buffer, length, write): no device answers; reads see zeros.
uint64_t HalReadWritePCISpace(uint32_t* args) {
  bool write = args[5] != 0;
  LogLine("%sPCI %s bus %u slot %u reg 0x%X len %u", kDetailPrefix, write ? "write" : "read",
          args[0], args[1], args[2], args[4]);
  if (!write && args[3] != 0) memset(At(args[3]), 0, args[4]);
  return 0;
}

// PhyGetLinkState (verify) and PhyInitialize (force reset, parameter): no network link.
uint64_t PhyNothing(uint32_t*) {
  return 0;
}

const KernelRegistration kHardwareRegistrations[] = {
    {kOrdAvGetSavedDataAddress, AvGetSavedDataAddress},
    {kOrdAvSendTVEncoderOption, AvSendTVEncoderOption},
    {kOrdAvSetDisplayMode, AvNothing},
    {kOrdAvSetSavedDataAddress, AvNothing},
    {kOrdHalReadWritePCISpace, HalReadWritePCISpace},
    {kOrdPhyGetLinkState, PhyNothing},
    {kOrdPhyInitialize, PhyNothing},
};

}  // namespace

const KernelFamily kHardwareServices = {
    kHardwareRegistrations, sizeof kHardwareRegistrations / sizeof kHardwareRegistrations[0]};

}  // namespace orv
