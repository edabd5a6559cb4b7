/*
 * Picks a render scale between 1 and 4 from the option or the monitor, and lowers a scale to what
 * the driver can allocate.
 */
#include "core/gl/scale.h"

#include <algorithm>

namespace orv {

float ChooseRenderScale(double option, bool automatic, bool widescreen, int monitor_width,
                        int monitor_height) {
  float scale = static_cast<float>(option);
  // Negated so that a NaN option also falls back to 1.
  if (!(scale >= kMinRenderScale && scale <= kMaxRenderScale)) scale = kMinRenderScale;
  if (automatic && monitor_width > 0 && monitor_height > 0) {
    const float aspect = widescreen ? 1.7777778f : 1.3333334f;
    const float picture_width =
        std::min(static_cast<float>(monitor_height) * aspect, static_cast<float>(monitor_width));
    // A 1920 x 1080 monitor at 4:3 gives a picture 1440 wide: max(2.0, 2.25) = 2.25.
    scale = std::max(picture_width / 720.0f, picture_width / aspect / 480.0f);
    scale = std::min(std::max(scale, kMinRenderScale), kMaxRenderScale);
  }
  return scale;
}

float LimitScaleToDriver(float scale, int max_texture_size, int max_renderbuffer_size) {
  const int limit = std::min(max_texture_size, max_renderbuffer_size);
  if (limit <= 0) return scale;
  // Surfaces reach 4096 guest pixels; the present and window targets only 720 x 480.
  const float fits = static_cast<float>(limit) / 4096.0f;
  // A limit of 8192 allows 2; 2048 gives 0.5, raised to 1.
  return std::max(kMinRenderScale, std::min(scale, fits));
}

}  // namespace orv
