// The figures shown while an import runs.
#include "launcher/import/import_progress_text.h"

#include <cmath>
#include <cstdio>

namespace orv {

namespace {

constexpr double kBytesPerGigabyte = 1073741824.0;
constexpr double kBytesPerMegabyte = 1048576.0;
constexpr double kSlowestSpeed = 0.01;  // MB/s, keeps the time left finite

}  // namespace

ImportProgressText DescribeImportProgress(const ImportProgress& progress) {
  ImportProgressText text;
  text.permille = progress.total_bytes == 0
                      ? 0
                      : static_cast<int>(progress.bytes_copied * 1000 / progress.total_bytes);
  char line[640];
  std::snprintf(line, sizeof line, "%d%%   \xC2\xB7   %.2f of %.2f GB", text.permille / 10,
                progress.bytes_copied / kBytesPerGigabyte,
                progress.total_bytes / kBytesPerGigabyte);
  text.figures = line;

  switch (progress.phase) {
    case ImportPhase::Reading:
      text.status = "Reading the disc image\xE2\x80\xA6";
      break;
    case ImportPhase::Extracting:
      text.status = "Extracting  " + progress.current_file;
      break;
    case ImportPhase::Finishing:
      text.status = "Finishing\xE2\x80\xA6";
      break;
  }

  if (progress.phase == ImportPhase::Extracting && progress.elapsed_ms > kSpeedLineDelayMs &&
      progress.bytes_copied > 0) {
    double speed = progress.bytes_copied / kBytesPerMegabyte / (progress.elapsed_ms / 1000.0);
    double seconds_left = (progress.total_bytes - progress.bytes_copied) / kBytesPerMegabyte /
                          (speed > kSlowestSpeed ? speed : kSlowestSpeed);
    if (seconds_left < 60) {
      std::snprintf(line, sizeof line, "%.0f MB/s  \xC2\xB7  less than a minute left", speed);
    } else {
      std::snprintf(line, sizeof line, "%.0f MB/s  \xC2\xB7  about %ld min left", speed,
                    static_cast<long>(std::lround(seconds_left / 60)));
    }
    text.speed = line;
  }
  return text;
}

}  // namespace orv
