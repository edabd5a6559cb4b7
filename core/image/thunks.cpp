#include "core/image/thunks.h"

#include <cstring>

#include "core/image/xbe.h"
#include "core/kernel/exports.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"

namespace orv {

namespace {

// Number of slots before the ending 0, or -1 when the image ends first.
long CountThunkSlots(const XbeImage& image) {
  const uint32_t extent =
      image.headers_size > image.image_size ? image.headers_size : image.image_size;
  const uint64_t image_end = static_cast<uint64_t>(image.base) + extent;
  if (image.kernel_thunk < image.base) return -1;
  long count = 0;
  for (uint64_t address = image.kernel_thunk; address + 4 <= image_end; address += 4, ++count) {
    uint32_t value;
    memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof value);
    if (value == 0) return count;
  }
  return -1;
}

}  // namespace

int LinkKernelThunks(const XbeImage& image) {
  const long slots = CountThunkSlots(image);
  if (slots < 0) {
    LogLine("thunk: the table at 0x%08X has no ending 0 inside the image", image.kernel_thunk);
    return kThunkTableUnended;
  }
  // Guest addresses are host addresses: the table lies in the mapped image.
  auto* slot = At<uint32_t>(image.kernel_thunk);
  int functions = 0, variables = 0, unknown = 0;
  for (uint32_t* end = slot + slots; slot != end; ++slot) {
    uint32_t value = *slot;
    const ExportDescriptor* descriptor =
        (value & kThunkImportFlag) ? ExportDescriptorOf(value & kThunkOrdinalMask) : nullptr;
    if (!descriptor) {
      LogLine("thunk: slot 0x%08X = 0x%08X with no known export", Address(slot), value);
      ++unknown;
    } else if (descriptor->variable) {
      *slot = static_cast<uint32_t>(
          reinterpret_cast<uintptr_t>(VariableStorageOf(descriptor->ordinal)));
      ++variables;
    } else {
      // Linked whether or not it has an implementation: a missing one fails only when called.
      *slot = Address(descriptor->entry_stub);
      ++functions;
    }
  }
  LogLine("thunk: 0x%08X, %d functions + %d variables linked, %d unknown", image.kernel_thunk,
          functions, variables, unknown);
  return unknown == 0 ? 0 : kThunkUnknownImports;
}

}  // namespace orv
