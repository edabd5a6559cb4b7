// The project's own PNG writer.
#pragma once

#include <cstdint>

namespace orv {

int WritePng(const char* path, const uint32_t* bgra, int width, int height);

}  // namespace orv
