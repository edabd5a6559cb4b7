// Kernel thunk linking: fills the image's kernel thunk table with the emulated exports, as the
// console's loader does with the real ones.
#pragma once

#include <cstdint>

namespace orv {

struct XbeImage;

constexpr uint32_t kThunkImportFlag = 0x80000000;  // import by ordinal
constexpr uint32_t kThunkOrdinalMask = 0x7FFFFFFF;

// Rewrites every slot of the mapped image's thunk table in place: function imports get their
// entry stub, data imports their storage block. Unknown slots are logged and left alone, so one
// run lists them all. Returns 0, or -1 when any slot stayed unlinked.
int LinkKernelThunks(const XbeImage& image);

}  // namespace orv
