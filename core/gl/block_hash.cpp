/*
 * Hashes a byte range in two independent 32-bit lanes that become the low and high half of the
 * result. Whole words alternate between the lanes, and leftover bytes go to the low one: of 10
 * bytes, bytes 0-3 and 8-9 feed the low lane, bytes 4-7 the high lane.
 */
#include "core/gl/block_hash.h"

#include <cstring>

namespace orv {
namespace {

uint32_t RotateLeft(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

void MixWord(uint32_t* h, uint32_t word) {
  uint32_t k = RotateLeft(word * 0xCC9E2D51u, 15);
  *h = RotateLeft(*h ^ k, 13);
  *h = (*h + 0xFADDAF14u) * 5u;
}

}  // namespace

uint64_t BlockHash(const void* data, size_t length, uint64_t seed) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t h[2] = {static_cast<uint32_t>(seed) ^ 0x9E3779B9u,
                   static_cast<uint32_t>(seed >> 32) ^ 0x85EBCA6Bu};
  const size_t words = length / 4;
  for (size_t i = 0; i < words; ++i) {
    uint32_t word;
    // The copy allows data at any alignment.
    std::memcpy(&word, bytes + i * 4, 4);
    MixWord(&h[i & 1], word);
  }
  for (size_t i = words * 4; i < length; ++i) h[0] = (h[0] ^ bytes[i]) * 0x01000193u;
  const uint32_t l = static_cast<uint32_t>(length);
  h[0] ^= l;
  const uint32_t low = (h[0] ^ (h[0] >> 16)) * 0x85EBCA6Bu;
  h[1] ^= l >> 16;
  const uint32_t high = (h[1] ^ (h[1] >> 13)) * 0xC2B2AE35u;
  return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace orv
