// Import throughput: a disc image of about 1 GB (our own writer's) imported through the import
// job, against a plain copy of the same image file with the same 2 MiB buffer, in the same run.
// Two alternating rounds, so that neither side alone profits from a warm cache.
//   bench_import [SIZE_MB]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "launcher/import/disc_image.h"
#include "launcher/import/game_import.h"
#include "launcher/import/import_paths.h"
#include "platform/platform.h"
#include "platform/storage.h"

namespace {

constexpr int kRounds = 2;
constexpr uint32_t kDefaultSizeMb = 1024;
constexpr double kBytesPerMegabyte = 1048576.0;

double Seconds() {
  return double(plat::PerfCounter()) / double(plat::PerfFrequency());
}

// Copies the file through one buffer of the import's chunk size. Returns the bytes copied, 0 on
// failure.
uint64_t PlainCopy(const std::string& from, const std::string& to) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[orv::kDiscCopyChunk]);
  plat::StorageFile* in = plat::OpenFileForReading(from.c_str());
  plat::StorageResult result;
  plat::StorageFile* out = plat::CreateFileForWriting(to.c_str(), &result);
  uint64_t copied = 0;
  bool ok = in && out;
  while (ok) {
    uint32_t got = 0;
    ok = plat::ReadFileAt(in, copied, buffer.get(), orv::kDiscCopyChunk, &got);
    if (!ok || got == 0) break;
    ok = plat::WriteToFile(out, buffer.get(), got) == plat::StorageResult::Ok;
    copied += got;
  }
  plat::CloseStorageFile(in);
  plat::CloseStorageFile(out);
  return ok ? copied : 0;
}

// Imports the image into data_folder. Returns the bytes the import copied, 0 on failure.
uint64_t Import(const std::string& image, const std::string& data_folder) {
  if (!orv::StartImageImport(image.c_str(), data_folder.c_str())) return 0;
  while (orv::ImportSnapshot().state == orv::ImportState::Running) plat::SleepMs(5);
  uint64_t copied = orv::ImportSnapshot().bytes_copied;
  orv::ImportResult result = orv::FinishImport();
  if (result.kind != orv::ImportResultKind::ImportedFromImage) {
    std::fprintf(stderr, "bench_import: %s\n", orv::ImportResultText(result).c_str());
    return 0;
  }
  return copied;
}

void Report(const char* what, int round, uint64_t bytes, double seconds) {
  std::printf("  round %d  %-11s %8.1f MB in %6.2f s  %8.1f MB/s\n", round, what,
              bytes / kBytesPerMegabyte, seconds, bytes / kBytesPerMegabyte / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t size_mb = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : kDefaultSizeMb;
  const std::string work = ORV_BENCH_WORK_DIR;
  const std::string image = work + "/bench.xiso";
  const std::string copy = work + "/plain-copy.bin";
  const std::string data = work + "/data";
  orv::DeleteFolderTree(work.c_str());
  orv::CreateFolderWithParents(work.c_str());

  std::string command = "python3 \"" ORV_SOURCE_DIR "/tools/make_disc_image.py\" bench-image \"" +
                        image + "\" --size-mb " + std::to_string(size_mb);
  std::printf("bench_import: writing a %u MB image with our image writer\n", size_mb);
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "bench_import: the image writer failed: %s\n", command.c_str());
    return 1;
  }

  double best_copy = 0, best_import = 0;
  for (int round = 1; round <= kRounds; ++round) {
    double start = Seconds();
    uint64_t copied = PlainCopy(image, copy);
    double copy_seconds = Seconds() - start;
    plat::RemoveFile(copy.c_str());
    start = Seconds();
    uint64_t imported = Import(image, data);
    double import_seconds = Seconds() - start;
    orv::DeleteFolderTree(data.c_str());
    if (copied == 0 || imported == 0) {
      std::fprintf(stderr, "bench_import: round %d failed\n", round);
      orv::DeleteFolderTree(work.c_str());
      return 1;
    }
    Report("plain copy", round, copied, copy_seconds);
    Report("import", round, imported, import_seconds);
    double copy_rate = copied / kBytesPerMegabyte / copy_seconds;
    double import_rate = imported / kBytesPerMegabyte / import_seconds;
    if (copy_rate > best_copy) best_copy = copy_rate;
    if (import_rate > best_import) best_import = import_rate;
  }
  std::printf(
      "bench_import: import %.1f MB/s, plain copy %.1f MB/s (best of %d): import at %.0f%% "
      "of a plain copy\n",
      best_import, best_copy, kRounds, 100.0 * best_import / best_copy);
  orv::DeleteFolderTree(work.c_str());
  return 0;
}
