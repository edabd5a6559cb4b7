/*
 * Checks SHA-1 and HMAC-SHA1 against published digests, and checks that splitting the input does
 * not change the result. Small helpers run the byte-oriented functions on strings and return the
 * digest as hex, so expected values compare as plain text. One further test reads the context's
 * counters directly to pin how they carry.
 */
#include "core/kernel/crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orv {
namespace {

// Writes the high nibble first, in lower case, so byte 0xa9 becomes "a9" as in the expected
// strings. The digest must hold kSha1DigestSize bytes.
std::string Hex(const uint8_t* digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < kSha1DigestSize; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

// Feeds the data in steps of piece bytes, the last one shortened to what remains. Empty data makes
// no update call, so init and final alone must give its digest. For non-empty data piece must not
// be zero, or the loop never advances.
std::string Sha1(const std::string& data, size_t piece) {
  Sha1Context context;
  Sha1Init(&context);
  for (size_t at = 0; at < data.size(); at += piece)
    Sha1Update(&context, reinterpret_cast<const uint8_t*>(data.data()) + at,
               std::min(piece, data.size() - at));
  uint8_t digest[kSha1DigestSize];
  Sha1Final(&context, digest);
  return Hex(digest);
}

// FIPS 180 examples, hashed whole and in pieces that cross the block boundaries unevenly.
TEST(Sha1Test, PublishedVectors) {
  struct Case {
    std::string data;
    const char* digest;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      // 55, 56 and 64 bytes: the padding fits, just does not fit, and fills a block of its own.
      {std::string(55, 'x'), nullptr},
      {std::string(56, 'x'), nullptr},
      {std::string(64, 'x'), nullptr},
  };
  for (const Case& c : cases) {
    std::string whole = Sha1(c.data, c.data.size() + 1);
    // Cases without a digest check only that every piece size agrees with the single update.
    if (c.digest) {
      EXPECT_EQ(whole, c.digest) << c.data.substr(0, 60);
    }
    // With 64-byte blocks, 63 leaves one byte for the next call to supply, while 65 fills a block
    // and carries one over.
    for (size_t piece : {1u, 7u, 63u, 65u}) EXPECT_EQ(Sha1(c.data, piece), whole) << piece;
  }
}

TEST(Sha1Test, CountIsBytesHighThenLow) {
  Sha1Context context;
  Sha1Init(&context);
  // 0xFFFFFFF0 + 32 is 0x100000010: one carried into the high word, 0x10 left in the low.
  context.count_low = 0xFFFFFFF0;
  uint8_t data[32] = {};
  Sha1Update(&context, data, sizeof data);
  EXPECT_EQ(context.count_high, 1u);
  EXPECT_EQ(context.count_low, 0x10u);
}

// The split must not exceed data.size(), or the second length wraps around.
std::string Hmac(const std::string& key, const std::string& data, size_t split) {
  uint8_t digest[kSha1DigestSize];
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  HmacSha1(reinterpret_cast<const uint8_t*>(key.data()), key.size(), bytes, split, bytes + split,
           data.size() - split, digest);
  return Hex(digest);
}

// RFC 2202, all seven HMAC-SHA1 cases, with the data whole and split between the two parts.
TEST(HmacSha1Test, Rfc2202Vectors) {
  struct Case {
    std::string key, data;
    const char* digest;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13"
                   "\x14\x15\x16\x17\x18\x19"),
       std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Case& c : cases) {
    // The second part is empty here, and the first in the next call.
    EXPECT_EQ(Hmac(c.key, c.data, c.data.size()), c.digest) << c.data;
    EXPECT_EQ(Hmac(c.key, c.data, 0), c.digest) << c.data;
    EXPECT_EQ(Hmac(c.key, c.data, c.data.size() / 3), c.digest) << c.data;
  }
}

}  // namespace
}  // namespace orv
