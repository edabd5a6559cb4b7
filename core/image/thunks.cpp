#include "core/image/thunks.h"

#include "core/image/xbe.h"
#include "core/kernel/exports.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"

namespace orv {

int LinkKernelThunks(const XbeImage& image) {
  // Guest addresses are host addresses: the table lies in the mapped image.
  auto* slot = At<uint32_t>(image.kernel_thunk);
  int functions = 0, variables = 0, unknown = 0;
  for (; *slot != 0; ++slot) {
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
  return unknown == 0 ? 0 : -1;
}

}  // namespace orv
