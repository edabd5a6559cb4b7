// Reading a 64 MB game file in 64 KB chunks through NtReadFile (the service itself, and through
// its entry stub with the call log capped) against a plain host read of the same file, all in one
// run with the file in the page cache.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/kernel/exports.h"
#include "core/kernel/file_services.h"
#include "core/kernel/object_names.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/platform.h"
#include "platform/storage.h"

namespace {

constexpr uint32_t kFileBytes = 64u << 20;
constexpr uint32_t kChunk = 64u << 10;
constexpr int kPasses = 3;

using ReadRoutine = uint32_t(__attribute__((stdcall)) *)(uint32_t, uint32_t, uint32_t, uint32_t,
                                                         uint32_t, uint32_t, uint32_t, uint32_t);

uint32_t A(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

double Seconds(uint64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(plat::PerfFrequency());
}

double MegabytesPerSecond(double seconds) {
  return kFileBytes / 1048576.0 / seconds;
}

// The best of kPasses whole-file reads, in seconds; false when a read failed.
template <typename ReadChunk>
bool BestTime(ReadChunk read_chunk, double* best) {
  *best = 1e30;
  for (int pass = 0; pass < kPasses; ++pass) {
    const uint64_t start = plat::PerfCounter();
    for (uint64_t offset = 0; offset < kFileBytes; offset += kChunk)
      if (!read_chunk(offset)) return false;
    const double seconds = Seconds(plat::PerfCounter() - start);
    if (seconds < *best) *best = seconds;
  }
  return true;
}

}  // namespace

int main() {
  const std::filesystem::path work = std::filesystem::temp_directory_path() / "orv-bench-files";
  std::filesystem::create_directories(work / "game");
  const std::string file = (work / "game" / "big.bin").string();
  {
    std::vector<char> block(kChunk);
    for (uint32_t i = 0; i < kChunk; ++i) block[i] = static_cast<char>(i * 13);
    FILE* out = fopen(file.c_str(), "wb");
    if (out == nullptr) return 1;
    for (uint32_t written = 0; written < kFileBytes; written += kChunk)
      fwrite(block.data(), 1, kChunk, out);
    fclose(out);
  }

  orv::SetDefaultOptions(&orv::g_options);
  orv::g_options.max_calls = 0;
  orv::g_options.log_cap = 1;
  const std::string log = (work / "bench.log").string();
  if (orv::OpenLog(log.c_str()) != 0 || orv::BuildKernelExportTable() != 0) {
    fprintf(stderr, "bench_file_read: cannot set up the log or the export table\n");
    return 1;
  }
  orv::SetFileServiceRoots((work / "game").string(), "");

  // NtCreateFile on \Device\CdRom0\big.bin.
  std::string name = "\\Device\\CdRom0\\big.bin";
  struct {
    uint16_t length, maximum;
    uint32_t buffer;
  } string = {static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()),
              A(name.c_str())};
  uint32_t attributes[3] = {0, A(&string), 0};
  uint32_t handle = 0, io[2] = {};
  uint32_t create_args[] = {A(&handle), 0x80100000, A(attributes), A(io), 0, 0, 1, 1, 0x20};
  if (orv::NtCreateFile(create_args) != 0) {
    fprintf(stderr, "bench_file_read: the file does not open through the file services\n");
    return 1;
  }

  std::vector<char> buffer(kChunk);
  double service = 0, stub = 0, host = 0;
  bool ok = BestTime(
      [&](uint64_t offset) {
        uint32_t args[] = {handle, 0, 0, 0, A(io), A(buffer.data()), kChunk, A(&offset)};
        return orv::NtReadFile(args) == 0 && io[1] == kChunk;
      },
      &service);
  const ReadRoutine routine =
      reinterpret_cast<ReadRoutine>(orv::ExportDescriptorOf(orv::kOrdNtReadFile)->entry_stub);
  ok = ok &&
       BestTime(
           [&](uint64_t offset) {
             return routine(handle, 0, 0, 0, A(io), A(buffer.data()), kChunk, A(&offset)) == 0 &&
                    io[1] == kChunk;
           },
           &stub);
  plat::StorageFile* plain = plat::OpenFileForReading(file.c_str());
  ok = ok && plain != nullptr &&
       BestTime(
           [&](uint64_t offset) {
             uint32_t got = 0;
             return plat::ReadFileAt(plain, offset, buffer.data(), kChunk, &got) && got == kChunk;
           },
           &host);
  orv::FlushLog();
  std::filesystem::remove_all(work);
  if (!ok) {
    fprintf(stderr, "bench_file_read: a read failed\n");
    return 1;
  }
  printf("reading 64 MB in 64 KB chunks (best of %d, page cache warm):\n", kPasses);
  printf("  plain host read           %8.1f MB/s\n", MegabytesPerSecond(host));
  printf("  NtReadFile (service)      %8.1f MB/s  (%.2fx the host read's time)\n",
         MegabytesPerSecond(service), service / host);
  printf("  NtReadFile (entry stub)   %8.1f MB/s  (%.2fx the host read's time)\n",
         MegabytesPerSecond(stub), stub / host);
  return 0;
}
