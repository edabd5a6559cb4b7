// The PNG writer: 8-bit RGB files from 32-bit BGRA pixels, with a zlib stream of stored deflate
// blocks, written under a temporary ".part" name and renamed so that no partial file remains; and
// a reader of that layout only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {

constexpr int kPngMaxSide = 4096;
constexpr size_t kStoredBlockMax = 65535;
constexpr uint32_t kAdlerModulus = 65521;
// Longest path, terminator included, that the writer accepts for the file and its ".part" name.
constexpr size_t kPngPathCapacity = 260;

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
uint32_t Adler32(const uint8_t* data, size_t size);

// The whole file in memory. Returns 0, or -1 for a size outside 1..kPngMaxSide.
int EncodePng(const uint32_t* bgra, int width, int height, std::vector<uint8_t>* out);

// Reads a file of the layout EncodePng writes (8-bit RGB or RGBA, no interlace, filter type 0 on
// every row, stored deflate blocks) into 0xFFRRGGBB pixels. Returns null, or why the file is
// refused (anything compressed or filtered among them).
const char* DecodePng(const std::vector<uint8_t>& file, int* width, int* height,
                      std::vector<uint32_t>* argb);

// Writes "<path>.part" and renames it to path, replacing an existing file. Returns 0, or -1 when
// the size is refused, the temporary name would not fit in kPngPathCapacity (logged), or a write,
// the close or the rename fails (the ".part" file is then deleted).
int WritePng(const char* path, const uint32_t* bgra, int width, int height);

}  // namespace orv
