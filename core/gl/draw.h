// The draw at the end of every NV097 primitive: targets, indices, program, state, textures,
// uniforms, vertices, then one indexed GL draw (render thread).
#pragma once

#include "core/gpu/graphics.h"

namespace orv {

void DrawPrimitive(const DrawRecord& record);

}  // namespace orv
