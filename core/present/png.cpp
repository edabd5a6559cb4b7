/*
 * Encodes the picture in memory first, then writes it to a temporary file beside the target and
 * moves that into place, so a failure leaves an existing target as it was.
 */
#include "core/present/png.h"

#include <cstdio>
#include <cstring>

#include "core/runtime/log.h"
#include "platform/platform.h"

namespace orv {
namespace {

constexpr char kPartSuffix[] = ".part";

}  // namespace

int WritePng(const char* path, const uint32_t* bgra, int width, int height) {
  if (path == nullptr || path[0] == '\0') return -1;
  std::vector<uint8_t> file;
  if (EncodePng(bgra, width, height, &file) != 0) return -1;
  // A cut name would write somewhere else than asked: refuse it.
  if (strlen(path) + sizeof kPartSuffix > kPngPathCapacity) {
    LogLine("gfx: the PNG %s is not written: its temporary name would pass %u characters", path,
            static_cast<unsigned>(kPngPathCapacity - 1));
    return -1;
  }
  char part[kPngPathCapacity];
  snprintf(part, sizeof part, "%s%s", path, kPartSuffix);
  FILE* stream = fopen(part, "wb");
  if (stream == nullptr) return -1;
  bool written = fwrite(file.data(), 1, file.size(), stream) == file.size();
  // fclose comes first in the expression so that the stream is closed even after a short write.
  // Its result counts because buffered data may fail only then.
  written = fclose(stream) == 0 && written;
  if (written && plat::ReplaceFileWith(part, path)) return 0;
  plat::DeleteFileAt(part);
  return -1;
}

}  // namespace orv
