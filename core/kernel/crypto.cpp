// Kernel services for hashing: XcSHAInit, XcSHAUpdate, XcSHAFinal and XcHMAC.
#include "core/kernel/crypto.h"
#include "core/kernel/guest_address.h"

#include <cstring>

#include "core/kernel/kernel.h"

namespace orv {
namespace {

constexpr uint8_t kHmacInnerPad = 0x36;
constexpr uint8_t kHmacOuterPad = 0x5C;

// bits must lie between 1 and 31, because 0 would shift right by 32, which is undefined for a
// 32-bit value; the calls here pass 1, 5 and 30.
uint32_t Rotate(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

// Folds one 64-byte block into the running state. The words are assembled from single bytes, high
// byte first, so neither the host's byte order nor the block's alignment matters.
void Compress(uint32_t state[5], const uint8_t block[kSha1BlockSize]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
           uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
  // Must run upwards: each word is built from words 3, 8, 14 and 16 places before it, which the
  // loop has already filled.
  for (int i = 16; i < 80; ++i) w[i] = Rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = Rotate(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotate(b, 30);
    b = a;
    a = t;
  }
  // The rounds worked on copies; adding them to the old state, not replacing it, chains this block
  // to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

// A missing context, or missing bytes where some are announced, leaves everything untouched.

// (context)
uint64_t XcSHAInit(uint32_t* args) {
  if (args[0] != 0) Sha1Init(At<Sha1Context>(args[0]));
  return 0;
}

// (context, input, length)
uint64_t XcSHAUpdate(uint32_t* args) {
  // A null input passes when the length is 0, as Sha1Update then returns before it touches the
  // pointer.
  if (args[0] != 0 && (args[1] != 0 || args[2] == 0))
    Sha1Update(At<Sha1Context>(args[0]), At<const uint8_t>(args[1]), args[2]);
  return 0;
}

// (context, digest out)
uint64_t XcSHAFinal(uint32_t* args) {
  if (args[0] != 0 && args[1] != 0) Sha1Final(At<Sha1Context>(args[0]), At<uint8_t>(args[1]));
  return 0;
}

// (key, key length, data 1, data 1 length, data 2, data 2 length, digest out)
uint64_t XcHMAC(uint32_t* args) {
  // A null key or data pointer counts as missing only when its length is not 0; the digest address
  // is required in every case.
  bool missing = (args[0] == 0 && args[1] != 0) || (args[2] == 0 && args[3] != 0) ||
                 (args[4] == 0 && args[5] != 0) || args[6] == 0;
  if (missing) return 0;
  HmacSha1(At<const uint8_t>(args[0]), args[1], At<const uint8_t>(args[2]), args[3],
           At<const uint8_t>(args[4]), args[5], At<uint8_t>(args[6]));
  return 0;
}

const KernelRegistration kCryptoRegistrations[] = {
    {kOrdXcSHAInit, XcSHAInit},
    {kOrdXcSHAUpdate, XcSHAUpdate},
    {kOrdXcSHAFinal, XcSHAFinal},
    {kOrdXcHMAC, XcHMAC},
};

}  // namespace

const KernelFamily kCryptoServices = {kCryptoRegistrations,
                                      sizeof kCryptoRegistrations / sizeof kCryptoRegistrations[0]};

void Sha1Init(Sha1Context* context) {
  static const uint32_t kInitial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  memcpy(context->state, kInitial, sizeof kInitial);
  context->count_high = 0;
  context->count_low = 0;
  memset(context->block, 0, sizeof context->block);
}

// Takes input in pieces of any size. The fill of the block is not stored but derived from
// count_low, which works across a wrap because 2^32 is a multiple of 64.
void Sha1Update(Sha1Context* context, const uint8_t* data, size_t size) {
  if (size == 0) return;
  size_t used = context->count_low % kSha1BlockSize;
  uint32_t low = context->count_low + static_cast<uint32_t>(size);
  // A sum smaller than the old count means the low word wrapped: 0xFFFFFFF0 + 0x20 gives 0x10, so
  // one is carried into the high word.
  if (low < context->count_low) ++context->count_high;
  context->count_low = low;
  while (size > 0) {
    // Takes what fills the block, or what is left if that is less. With 60 bytes held and 10
    // arriving, 4 complete the block, it is compressed, and 6 start the next one.
    size_t take = kSha1BlockSize - used < size ? kSha1BlockSize - used : size;
    memcpy(context->block + used, data, take);
    used += take;
    data += take;
    size -= take;
    if (used == kSha1BlockSize) {
      Compress(context->state, context->block);
      used = 0;
    }
  }
}

void Sha1Final(Sha1Context* context, uint8_t digest[kSha1DigestSize]) {
  // The bit count has to be taken before the padding goes in, since Sha1Update counts padding
  // bytes too.
  uint64_t bits = (uint64_t{context->count_high} << 32 | context->count_low) << 3;
  uint8_t padding[kSha1BlockSize + 8] = {0x80};
  size_t used = context->count_low % kSha1BlockSize;
  // Pads to 8 bytes short of a block end, so the length completes the block. With 10 bytes held
  // the padding is 46; with 60 it is 120 - 60 = 60, running into a second block. It ranges from 1
  // (55 held) to 64 (56 held), so the 0x80 marker always fits.
  size_t pad = (used < 56 ? 56 : 120) - used;
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Sha1Update(context, padding, pad);
  Sha1Update(context, length, 8);
  for (int i = 0; i < 20; ++i)
    digest[i] = static_cast<uint8_t>(context->state[i / 4] >> (24 - 8 * (i % 4)));
}

void HmacSha1(const uint8_t* key, size_t key_size, const uint8_t* data1, size_t size1,
              const uint8_t* data2, size_t size2, uint8_t digest[kSha1DigestSize]) {
  uint8_t block_key[kSha1BlockSize] = {};
  Sha1Context context;
  // A key longer than a block is replaced by its 20-byte digest; a shorter one is used as it is.
  // Either way the zeros from the initializer fill the rest of block_key.
  if (key_size > kSha1BlockSize) {
    Sha1Init(&context);
    Sha1Update(&context, key, key_size);
    Sha1Final(&context, block_key);
  } else if (key_size != 0) {
    memcpy(block_key, key, key_size);
  }
  uint8_t pad[kSha1BlockSize];
  for (size_t i = 0; i < kSha1BlockSize; ++i) pad[i] = block_key[i] ^ kHmacInnerPad;
  uint8_t inner[kSha1DigestSize];
  Sha1Init(&context);
  Sha1Update(&context, pad, sizeof pad);
  if (size1 != 0) Sha1Update(&context, data1, size1);
  if (size2 != 0) Sha1Update(&context, data2, size2);
  Sha1Final(&context, inner);
  for (size_t i = 0; i < kSha1BlockSize; ++i) pad[i] = block_key[i] ^ kHmacOuterPad;
  // The context still holds the finished inner hash, so it must be started afresh before the outer
  // one.
  Sha1Init(&context);
  Sha1Update(&context, pad, sizeof pad);
  Sha1Update(&context, inner, sizeof inner);
  Sha1Final(&context, digest);
}

}  // namespace orv
