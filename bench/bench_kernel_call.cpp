// What a kernel call costs through its entry stub, logged and past the log cap, against a plain
// function call, all measured in one run.
#include <cstdio>
#include <filesystem>

#include "core/kernel/exports.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kOrdinal = 124;  // KeQueryBasePriorityThread: one argument, standard call

uint64_t DoNothing(uint32_t*) {
  return 0;
}

__attribute__((noinline, stdcall)) uint32_t PlainFunction(uint32_t value) {
  asm volatile("" ::: "memory");
  return value;
}

// Calls a one-argument standard-call routine the way game code does.
inline void CallStdcall(const void* routine, uint32_t argument) {
  asm volatile("push %1\n\tcall *%0"
               :
               : "r"(routine), "r"(argument)
               : "eax", "ecx", "edx", "memory");
}

double NanosecondsPerCall(const void* routine, uint32_t calls) {
  uint64_t start = plat::PerfCounter();
  for (uint32_t i = 0; i < calls; ++i) CallStdcall(routine, i);
  uint64_t ticks = plat::PerfCounter() - start;
  return static_cast<double>(ticks) * 1e9 / static_cast<double>(plat::PerfFrequency()) / calls;
}

}  // namespace

int main() {
  orv::SetDefaultOptions(&orv::g_options);
  orv::g_options.max_calls = 0;
  std::string log = (std::filesystem::temp_directory_path() / "orv-bench-kernel-call.log").string();
  snprintf(orv::g_options.log_path, sizeof orv::g_options.log_path, "%s", log.c_str());
  if (orv::OpenLog(log.c_str()) != 0 || orv::BuildKernelExportTable() != 0) {
    fprintf(stderr, "bench_kernel_call: cannot set up the log or the export table\n");
    return 1;
  }
  orv::SetKernelImplementation(kOrdinal, DoNothing);
  const void* stub = orv::ExportDescriptorOf(kOrdinal)->entry_stub;
  const void* plain = reinterpret_cast<const void*>(&PlainFunction);

  constexpr uint32_t kLoggedCalls = 100000, kCappedCalls = 2000000;
  double plain_ns = NanosecondsPerCall(plain, kCappedCalls);
  orv::g_options.log_cap = 0;  // every call writes its line
  double logged_ns = NanosecondsPerCall(stub, kLoggedCalls);
  orv::g_options.log_cap = 1;  // from here on calls are only counted
  double capped_ns = NanosecondsPerCall(stub, kCappedCalls);
  orv::FlushLog();

  printf("kernel call through its entry stub (one argument, trivial implementation):\n");
  printf("  plain function call   %8.1f ns\n", plain_ns);
  printf("  logged kernel call    %8.1f ns  (%.0fx plain)\n", logged_ns, logged_ns / plain_ns);
  printf("  capped kernel call    %8.1f ns  (%.0fx plain)\n", capped_ns, capped_ns / plain_ns);
  std::filesystem::remove(log);
  return 0;
}
