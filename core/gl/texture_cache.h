// The texture cache: guest textures converted once and kept as GL textures until the game writes
// their memory (seen through the write watch and confirmed by a content hash), rendered surfaces
// sampled as they are, and a copy when a draw samples its own colour target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gl/gl_api.h"

namespace orv {

constexpr uint32_t kTextureCacheEntries = 512;
constexpr uint32_t kTextureBuckets = 1024;
constexpr uint32_t kTextureKeyWords = 5;  // address, format, control1, image rect, palette

struct TextureEntry {
  bool used;
  bool failed;    // its content could not be converted or uploaded: the stage gets the fallback
  uint16_t next;  // next entry of its bucket chain, 1-based; 0 ends the chain
  uint16_t bucket;
  uint32_t key[kTextureKeyWords];
  uint64_t hash;
  uint32_t frame;  // write-watch frame of its last validation
  uint32_t epoch;  // validation epoch of its last validation (see TextureValidationEpoch)
  GLuint texture;
  uint32_t lru;
};

enum class TextureKeyStatus { kNew, kExisting, kValidated };

// The hash that tells whether the CPU wrote under a surface: the whole range when short, else 256
// samples of 16 bytes spread over it.
uint64_t SampledSurfaceHash(const void* data, size_t length);

uint32_t TextureKeyBucket(const uint32_t key[kTextureKeyWords]);

// Finds or makes the entry of a key; a texture an evicted entry held is handed back in *evicted
// (0 when none) for the caller to delete.
TextureEntry* LookUpTextureKey(const uint32_t key[kTextureKeyWords], uint32_t epoch,
                               TextureKeyStatus* status, GLuint* evicted);

// Entries are validated at most once per epoch: the write-watch frame while the write watch works,
// otherwise once per presented frame (the two never compare equal).
uint32_t TextureValidationEpoch();

// What a stage samples when its texture could not be converted or uploaded: opaque white, 1x1, as
// a 2D texture or as a cube map.
GLuint FallbackTexture(GLenum target);

// Forgets every entry (deleting their textures) and the scratch copy; for tests and benchmarks.
void ResetTextureCache();
const TextureEntry* TextureCacheEntries();

}  // namespace orv
