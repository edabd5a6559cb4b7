// The fixed-function GL state for the next draw (render thread).
#pragma once

#include "core/gl/glstate.h"

namespace orv {

// Translates and applies the state when its key changed since the last call (or the state cache
// was invalidated); an untranslatable state is reported and drawn with the defaults.
void ApplyState();
// What the last ApplyState translated (for the shaders).
const TranslatedState& CurrentTranslatedState();

}  // namespace orv
