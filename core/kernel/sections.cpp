// Kernel services for the XBE's sections. The whole image is mapped at start, so loading and
// unloading a section only keeps its reference count as the game expects to see it.
#include "core/kernel/guest_address.h"
#include "core/kernel/kernel.h"
#include "platform/thread.h"

namespace orv {
namespace {

constexpr uint32_t kSectionReferenceCountOffset = 0x18;  // in the XBE section header

// The section header's reference count, or null when the game handed no readable header.
uint32_t* ReferenceCount(uint32_t header) {
  if (header == 0) return nullptr;
  uint32_t* count = At<uint32_t>(header + kSectionReferenceCountOffset);
  uint32_t probe;
  return plat::CopyReadableBytes(count, &probe, sizeof probe) ? count : nullptr;
}

// (section header)
uint64_t XeLoadSection(uint32_t* args) {
  uint32_t* count = ReferenceCount(args[0]);
  if (count == nullptr) return kStatusInvalidParameter;
  ++*count;
  return kStatusSuccess;
}

// (section header)
uint64_t XeUnloadSection(uint32_t* args) {
  uint32_t* count = ReferenceCount(args[0]);
  if (count == nullptr) return kStatusInvalidParameter;
  if (*count != 0) --*count;
  return kStatusSuccess;
}

const KernelRegistration kSectionRegistrations[] = {
    {kOrdXeLoadSection, XeLoadSection},
    {kOrdXeUnloadSection, XeUnloadSection},
};

}  // namespace

const KernelFamily kSectionServices = {
    kSectionRegistrations, sizeof kSectionRegistrations / sizeof kSectionRegistrations[0]};

}  // namespace orv
