// Presenting a finished guest surface: the letterbox that keeps the picture's aspect.
#pragma once

namespace orv {

struct Letterbox {
  int x, top, width, height;
};

// The picture's place in a window of width x height at 4:3, or 16:9 with widescreen.
Letterbox ComputeLetterbox(int window_width, int window_height, bool widescreen);

}  // namespace orv
