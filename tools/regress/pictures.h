// Frame pictures: read from the loader's PNG shots, hashed by their pixels, compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace regress {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;  // 0xFFRRGGBB, rows top down
};

// Where a difference picture marks a pixel that differs; the rest is the new frame dimmed.
constexpr uint32_t kDifferenceMark = 0xFFFF00FF;
// The new frame's channels are divided by this under the marks.
constexpr uint32_t kDimDivisor = 4;

bool LoadPicture(const std::string& path, Picture* picture, std::string* error);
bool SavePicture(const std::string& path, const Picture& picture);

// "<width>x<height>:<16 hex digits>": a 64-bit FNV-1a of the red, green and blue bytes.
std::string PictureHash(const Picture& picture);

// The new frame dimmed, with every pixel that differs from the reference (or lies outside it)
// marked; *differing counts them.
Picture DifferencePicture(const Picture& reference, const Picture& fresh, uint32_t* differing);

}  // namespace regress
