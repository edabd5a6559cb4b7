// Kernel thunk linking: fills the image's kernel thunk table with the emulated exports, as the
// console's loader does with the real ones.
#pragma once

#include <cstdint>

namespace orv {

struct XbeImage;

constexpr uint32_t kThunkImportFlag = 0x80000000;  // import by ordinal
constexpr uint32_t kThunkOrdinalMask = 0x7FFFFFFF;

constexpr int kThunkUnknownImports = -1;
constexpr int kThunkTableUnended = -2;

// Rewrites every slot of the mapped image's thunk table in place: function imports get their
// entry stub, data imports their storage block. Unknown slots are logged and left alone, so one
// run lists them all. The walk stays inside the mapped image (headers and image size): a table
// without its ending 0 there is refused before any slot is written. Returns 0,
// kThunkUnknownImports when any slot stayed unlinked, or kThunkTableUnended.
int LinkKernelThunks(const XbeImage& image);

}  // namespace orv
