// The 48 kHz mix: every playing voice, at its pitch and gains, added into a stereo float buffer.
#pragma once

#include <cstdint>

namespace orv {

// Adds all playing voices into out (frames x 2 floats, left first) and advances them. Callers hold
// the audio lock.
void MixVoices(float* out, uint32_t frames);

}  // namespace orv
