// Reading a 64 MB game file in 64 KB chunks through NtReadFile (the service itself, and through
// its entry stub with the call log capped) against a plain host read of the same file, all in one
// run with the file in the page cache. The three ways take turns a megabyte at a time, and each
// reports the median time of its megabytes, so that a machine busy with other work slows all three
// alike and a burst of it does not count.
#include <algorithm>
#include <cstdio>
#include <functional>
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
constexpr int kPasses = 5;
constexpr uint32_t kBlock = 1u << 20;  // timed as one

using ReadRoutine = uint32_t(__attribute__((stdcall)) *)(uint32_t, uint32_t, uint32_t, uint32_t,
                                                         uint32_t, uint32_t, uint32_t, uint32_t);

uint32_t A(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

double Seconds(uint64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(plat::PerfFrequency());
}

// Of a block's time.
double MegabytesPerSecond(double seconds) {
  return kBlock / 1048576.0 / seconds;
}

using ReadChunk = std::function<bool(uint64_t offset)>;

// The median of each way's times for one block, over kPasses passes through the whole file with
// the ways taking turns block by block. At each turn the ways read blocks far apart, so that none
// finds its block in the processor's cache after another way read it. False when a read failed.
bool MedianBlockTimes(const std::vector<ReadChunk>& ways, std::vector<double>* medians) {
  constexpr uint32_t kBlocks = kFileBytes / kBlock;
  std::vector<std::vector<double>> times(ways.size());
  for (int pass = 0; pass < kPasses; ++pass) {
    for (uint32_t turn = 0; turn < kBlocks; ++turn) {
      for (size_t way = 0; way < ways.size(); ++way) {
        const uint64_t block =
            static_cast<uint64_t>((turn + way * kBlocks / ways.size()) % kBlocks) * kBlock;
        const uint64_t start = plat::PerfCounter();
        for (uint64_t offset = block; offset < block + kBlock; offset += kChunk)
          if (!ways[way](offset)) return false;
        times[way].push_back(Seconds(plat::PerfCounter() - start));
      }
    }
  }
  medians->clear();
  for (std::vector<double>& list : times) {
    std::nth_element(list.begin(), list.begin() + list.size() / 2, list.end());
    medians->push_back(list[list.size() / 2]);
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
  const ReadRoutine routine =
      reinterpret_cast<ReadRoutine>(orv::ExportDescriptorOf(orv::kOrdNtReadFile)->entry_stub);
  plat::StorageFile* plain = plat::OpenFileForReading(file.c_str());
  std::vector<double> medians;
  const bool ok =
      plain != nullptr &&
      MedianBlockTimes(
          {[&](uint64_t offset) {
             uint32_t got = 0;
             return plat::ReadFileAt(plain, offset, buffer.data(), kChunk, &got) && got == kChunk;
           },
           [&](uint64_t offset) {
             uint32_t args[] = {handle, 0, 0, 0, A(io), A(buffer.data()), kChunk, A(&offset)};
             return orv::NtReadFile(args) == 0 && io[1] == kChunk;
           },
           [&](uint64_t offset) {
             return routine(handle, 0, 0, 0, A(io), A(buffer.data()), kChunk, A(&offset)) == 0 &&
                    io[1] == kChunk;
           }},
          &medians);
  orv::FlushLog();
  std::filesystem::remove_all(work);
  if (!ok) {
    fprintf(stderr, "bench_file_read: a read failed\n");
    return 1;
  }
  const double host = medians[0], service = medians[1], stub = medians[2];
  printf("reading 64 MB in 64 KB chunks (median of 1 MB turns, %d passes, page cache warm):\n",
         kPasses);
  printf("  plain host read           %8.1f MB/s\n", MegabytesPerSecond(host));
  printf("  NtReadFile (service)      %8.1f MB/s  (%.0f %% of the host read)\n",
         MegabytesPerSecond(service), 100 * host / service);
  printf("  NtReadFile (entry stub)   %8.1f MB/s  (%.0f %% of the host read)\n",
         MegabytesPerSecond(stub), 100 * host / stub);
  return 0;
}
