// What texture conversion costs: a 512x512 texture of each common family converted whole, best of
// a few rounds, as MB/s of guest bytes read and of OpenGL bytes written.
#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "texture/texture_format.h"

namespace {

using namespace orv;

constexpr uint32_t kLog2Side = 9;  // 512
constexpr int kRounds = 5;
constexpr int kConversionsPerRound = 8;

struct Family {
  const char* name;
  uint32_t code;
  bool linear;
};

constexpr Family kFamilies[] = {
    {"A8R8G8B8 swizzled", 0x06, false}, {"R5G6B5 swizzled", 0x05, false},
    {"A8R8G8B8 linear", 0x12, true},    {"P8 swizzled", 0x0B, false},
    {"DXT1 decompressed", 0x0C, false}, {"DXT5 decompressed", 0x0F, false},
};

// A xorshift generator with a fixed seed, so each run converts the same bytes. The seed must not
// be zero, or every byte would be zero.
std::vector<uint8_t> Noise(uint64_t size) {
  std::vector<uint8_t> out(static_cast<size_t>(size));
  uint32_t s = 0x2545F491;
  for (auto& b : out) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    b = static_cast<uint8_t>(s);
  }
  return out;
}

// Linear and swizzled textures state their size differently. A linear one passes its pitch (512 x
// 4 = 2048 bytes) in the upper half of the second word and its height and width in the third. A
// swizzled one puts the log2 of both sides, 9, in the format word and leaves the others zero. The
// pitch assumes 4 bytes a pixel, so a linear family of another pixel size would need its own.
bool Describe(const Family& f, TextureDescription* d) {
  const uint32_t side = 1u << kLog2Side;
  if (f.linear) {
    return DecodeTexture((2u << 4) | (f.code << 8), (side * 4) << 16, (side << 16) | side, false,
                         d) == 0;
  }
  const uint32_t word =
      (2u << 4) | (f.code << 8) | (1u << 16) | (kLog2Side << 20) | (kLog2Side << 24);
  return DecodeTexture(word, 0, 0, false, d) == 0;
}

double SecondsSince(uint64_t start) {
  return static_cast<double>(plat::PerfCounter() - start) /
         static_cast<double>(plat::PerfFrequency());
}

}  // namespace

int main() {
  // Handed to every conversion, so the loop needs no special case for P8.
  const std::vector<uint8_t> palette = Noise(256 * kPaletteEntryBytes);
  for (const Family& f : kFamilies) {
    TextureDescription d;
    if (!Describe(f, &d)) {
      std::printf("bench_texture: %s: not decodable\n", f.name);
      return 1;
    }
    // Both buffers take their sizes from the decoded description, so decoding has to come first.
    // They are allocated outside the timed rounds.
    const std::vector<uint8_t> source = Noise(d.source_total);
    std::vector<uint8_t> dest(static_cast<size_t>(d.dest_total));
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
      const uint64_t start = plat::PerfCounter();
      for (int n = 0; n < kConversionsPerRound; ++n) {
        if (ConvertTexture(source.data(), source.size(), palette.data(), palette.size(), &d,
                           dest.data(), dest.size()) != 0) {
          std::printf("bench_texture: %s: conversion failed\n", f.name);
          return 1;
        }
      }
      // Each round averages its 8 conversions, and the fastest of the 5 averages is kept.
      const double seconds = SecondsSince(start) / kConversionsPerRound;
      if (seconds < best) best = seconds;
    }
    // MB here means a million bytes: a source of 1048576 bytes read in 0.50 ms prints 2097.2 MB/s.
    std::printf("bench_texture: %-18s %7.2f ms, %8.1f MB/s read, %8.1f MB/s written\n", f.name,
                best * 1e3, static_cast<double>(d.source_total) / best / 1e6,
                static_cast<double>(d.dest_total) / best / 1e6);
  }
  return 0;
}
