// SHA-1 (FIPS 180-1) and HMAC-SHA1 (RFC 2104), in the context layout of the Xbox kernel's XcSHA
// services, which keep it in memory of the game's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

constexpr size_t kSha1DigestSize = 20;
constexpr size_t kSha1BlockSize = 64;

struct Sha1Context {
  uint32_t state[5];
  uint32_t count_high;  // bytes hashed so far, high then low word
  uint32_t count_low;
  uint8_t block[kSha1BlockSize];
};
static_assert(sizeof(Sha1Context) == 92, "the kernel's context layout");

void Sha1Init(Sha1Context* context);
void Sha1Update(Sha1Context* context, const uint8_t* data, size_t size);
// Writes the digest big-endian.
void Sha1Final(Sha1Context* context, uint8_t digest[kSha1DigestSize]);

// HMAC-SHA1 of data1 followed by data2 (either may be empty).
void HmacSha1(const uint8_t* key, size_t key_size, const uint8_t* data1, size_t size1,
              const uint8_t* data2, size_t size2, uint8_t digest[kSha1DigestSize]);

}  // namespace orv
