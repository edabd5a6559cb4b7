// The internal resolution: the guest's 720 x 480 times the render scale, and the conversion of
// guest-pixel quantities to GL pixels.
#pragma once

#include <cstdint>

namespace orv {

constexpr float kMinRenderScale = 1.0f;
constexpr float kMaxRenderScale = 4.0f;
constexpr int kGuestScreenWidth = 720;
constexpr int kGuestScreenHeight = 480;

// The scale of the option; with auto and a readable monitor (monitor_width > 0), the scale that
// fills the monitor's height at 4:3 (16:9 with widescreen). Always within [1, 4].
float ChooseRenderScale(double option, bool automatic, bool widescreen, int monitor_width,
                        int monitor_height);

// A guest-pixel quantity in GL pixels: (int)(value x scale + 0.5) in 32-bit floats.
inline int ScaledPixels(float value, float scale) {
  return static_cast<int>(value * scale + 0.5f);
}

// The largest scale at which a 4096-pixel guest surface still fits the driver's texture and
// renderbuffer limits (never below 1): scaled sizes stay within what the driver can allocate.
float LimitScaleToDriver(float scale, int max_texture_size, int max_renderbuffer_size);

}  // namespace orv
