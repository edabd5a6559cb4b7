// The renderer's 64-bit hash of byte ranges: program and vertex-buffer keys, texture content and
// the state values all use it, so one change of guest memory or state changes every key it feeds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

uint64_t BlockHash(const void* data, size_t length, uint64_t seed);

}  // namespace orv
