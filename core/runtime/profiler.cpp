/*
 * Counts where registered threads spend their time. A sampler thread stops each one in turn, about
 * once a millisecond, and records its instruction address and a likely caller in a fixed hash
 * table; at the stop the addresses become names, are merged and go to a text report. While
 * sampling runs, only the sampler writes the table, so it has no lock, and the report asks the
 * sampler to end before reading it. StartProfiler has to run before RegisterProfiledThread, which
 * ignores threads until sampling has started.
 */
#include "core/runtime/profiler.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "core/runtime/runs_folder.h"
#include "core/runtime/stop.h"
#include "core/runtime/symbols.h"
#include "platform/code_names.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace orv {
namespace {

constexpr uint32_t kNameCapacity = 24;         // 23 characters and the terminator
constexpr uint32_t kProbeLimit = 64;           // slots tried before a sample is lost
constexpr uint32_t kStackScanBytes = 2048;     // how far up the stack a caller is looked for
constexpr uint32_t kCoreHeaderBytes = 4096;    // return addresses must lie past the headers
constexpr uint32_t kSuspensionTimeoutMs = 50;  // a thread that does not stop is skipped
constexpr uint32_t kSamplerStack = 256 * 1024;
constexpr uint32_t kSamplerStopWaitMs = 2000;
constexpr uint32_t kListedRows = 60;
constexpr uint32_t kGuestImageStart = 0x10000, kGuestImageEnd = 0x1000000;
// The values also set the report's order: a thread's leaf rows sort before its caller rows.
constexpr uint16_t kLeaf = 0, kCaller = 1;

// The name is filled in before the thread pointer is published; a null pointer means the slot is
// not ready to sample.
struct ProfiledThread {
  std::atomic<plat::Thread*> thread{nullptr};
  char name[kNameCapacity];
  uint32_t samples;
  uint32_t stack_top;  // 0 until the first sample
};

// One counter per address, thread and kind. The thread number is the slot in Profiler::threads
// plus 1.
struct Entry {
  uint32_t address;  // 0: free
  uint16_t thread, kind;
  uint32_t count;
};

struct Profiler {
  std::atomic<bool> started{false}, stop{false}, sampler_done{false};
  std::atomic<uint32_t> registered{0};
  ProfiledThread threads[kProfiledThreads];
  std::vector<Entry> entries;
  uint32_t lost = 0;
  plat::CodeRange core{0, 0};
  double started_at = 0;
};
Profiler g_profiler;

// Open addressing with linear probing. The table size is a power of two, so the low 17 bits of the
// product choose the slot: address 0x10000 starts at 65536 as a leaf and at 65537 as a caller. The
// thread is not hashed, so one address seen in two threads starts at the same slot and is told
// apart by the comparison.
void Record(uint16_t thread, uint16_t kind, uint32_t address) {
  uint32_t slot = ((address * static_cast<uint32_t>(-34383)) ^ kind) % kProfileTableEntries;
  for (uint32_t probe = 0; probe < kProbeLimit; ++probe, slot = (slot + 1) % kProfileTableEntries) {
    Entry& e = g_profiler.entries[slot];
    if (e.address == address && e.thread == thread && e.kind == kind) {
      ++e.count;
      return;
    }
    // Entries are never removed, so a free slot proves the key is not further along.
    if (e.address == 0) {
      e = Entry{address, thread, kind, 1};
      return;
    }
  }
  ++g_profiler.lost;
}

// A return address: the instruction before it is a call (direct, or indirect through a register
// or memory operand of one of the usual lengths).
bool FollowsCall(uint32_t address) {
  uint8_t before[6];
  if (!plat::CopyReadableBytes(reinterpret_cast<const void*>(address - 6), before, sizeof before))
    return false;
  // Opcode FF is an indirect near call when bits 3 to 5 of the next byte are 2: FF D0 (call eax)
  // gives (0xD0 >> 3) & 7 = 2.
  auto indirect = [&](int at) { return before[at] == 0xFF && ((before[at + 1] >> 3) & 7) == 2; };
  // A direct call is five bytes, so its E8 sits at index 1 of the six; indirect calls of 6, 3 and
  // 2 bytes start at 0, 3 and 4.
  return before[1] == 0xE8 || indirect(0) || indirect(3) || indirect(4);
}

bool InCoreCode(uint32_t word) {
  const plat::CodeRange& core = g_profiler.core;
  // The first test also keeps the unsigned subtraction from wrapping.
  return word >= core.base + kCoreHeaderBytes && word - core.base < core.size;
}

// The first word on the stack that returns into the core's code.
uint32_t FindCaller(uint32_t esp, uint32_t stack_top) {
  esp &= ~3u;
  // Added in 64 bits, so a stack near the top of the 32-bit range cannot wrap the limit.
  const uint32_t end = std::min<uint64_t>(stack_top, uint64_t{esp} + kStackScanBytes);
  if (end <= esp) return 0;
  uint32_t words[kStackScanBytes / 4];
  const uint32_t count = (end - esp) / 4;
  if (!plat::CopyReadableBytes(reinterpret_cast<const void*>(static_cast<uintptr_t>(esp)), words,
                               count * 4))
    return 0;
  // The range test comes first because FollowsCall has to read code memory. A stale word left by a
  // finished call can pass both tests, so the result is only a likely caller.
  for (uint32_t i = 0; i < count; ++i)
    if (InCoreCode(words[i]) && FollowsCall(words[i])) return words[i];
  return 0;
}

void SampleThread(uint16_t index) {
  ProfiledThread& p = g_profiler.threads[index - 1];
  plat::Thread* thread = p.thread.load(std::memory_order_acquire);
  // The slot is counted before its pointer is stored, so a null here is normal during
  // registration.
  if (thread == nullptr || plat::SuspendThread(thread, kSuspensionTimeoutMs) < 0) return;
  if (p.stack_top == 0) p.stack_top = plat::ThreadStackTop(thread);
  plat::CpuContext context;
  if (plat::GetThreadContext(thread, &context)) {
    // The thread is stopped and may hold the heap lock, so nothing here may allocate; Record only
    // writes into entries sized beforehand.
    Record(index, kLeaf, context.eip);
    const uint32_t caller = FindCaller(context.esp, p.stack_top);
    if (caller != 0) Record(index, kCaller, caller);
    // Counted even when no caller was found, so the caller percentages of a thread can add up to
    // less than 100.
    ++p.samples;
  }
  // Outside the context check, so that a thread whose registers could not be read still runs on.
  plat::ResumeThread(thread);
}

uint32_t SamplerMain(void*) {
  while (!g_profiler.stop.load()) {
    // The count can pass the array size for a moment while a refused registration is being undone.
    const uint32_t count = std::min(g_profiler.registered.load(), kProfiledThreads);
    for (uint32_t i = 0; i < count; ++i) SampleThread(static_cast<uint16_t>(i + 1));
    plat::SleepMs(1);
  }
  g_profiler.sampler_done.store(true);
  return 0;
}

struct Row {
  uint16_t thread, kind;
  std::string name;
  uint32_t count;
};

// Guest addresses without a symbol are named by their 256-byte block, so nearby samples merge:
// 0x12345 becomes "xbe!0x012300".
std::string NameOf(uint32_t address) {
  char name[512];
  if (address >= kGuestImageStart && address < kGuestImageEnd) {
    const char* symbol = SymbolName(address);
    if (symbol != nullptr)
      std::snprintf(name, sizeof name, "xbe!%s", symbol);
    else
      std::snprintf(name, sizeof name, "xbe!0x%06X", address & ~0xFFu);
  } else {
    plat::NameCodeAddress(address, name, sizeof name);
  }
  return name;
}

// Named rows, merged by name and ordered by thread, kind and count.
std::vector<Row> NamedRows() {
  std::vector<Row> rows;
  for (const Entry& e : g_profiler.entries)
    if (e.address != 0) rows.push_back(Row{e.thread, e.kind, NameOf(e.address), e.count});
  auto same_group = [](const Row& a, const Row& b) {
    return a.thread == b.thread && a.kind == b.kind;
  };
  // Sorting by name puts equal names side by side, so the merge need only look at the last row.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.thread != b.thread) return a.thread < b.thread;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.name < b.name;
  });
  std::vector<Row> merged;
  for (Row& row : rows) {
    if (!merged.empty() && same_group(merged.back(), row) && merged.back().name == row.name)
      merged.back().count += row.count;
    else
      merged.push_back(std::move(row));
  }
  std::stable_sort(merged.begin(), merged.end(), [](const Row& a, const Row& b) {
    if (a.thread != b.thread) return a.thread < b.thread;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.count > b.count;
  });
  return merged;
}

void WriteRows(std::FILE* file, const std::vector<Row>& rows) {
  size_t i = 0;
  while (i < rows.size()) {
    const uint16_t thread = rows[i].thread, kind = rows[i].kind;
    const ProfiledThread& p = g_profiler.threads[thread - 1];
    const uint32_t n = p.samples;
    uint32_t listed = 0;
    for (; i < rows.size() && rows[i].thread == thread && rows[i].kind == kind; ++i) {
      // Skips instead of leaving the loop, so that i still reaches the next group. The threshold
      // is a whole number: with 12500 samples a row needs 12, and below 1000 samples no row is too
      // small. The n == 0 test also guards the division below.
      if (listed == kListedRows || n == 0 || rows[i].count < n / 1000) continue;
      if (listed++ == 0)
        std::fprintf(file, "\n== thread %s, %s (%u samples)\n", p.name,
                     kind == kLeaf ? "leaf" : "caller", n);
      std::fprintf(file, "%6.2f%% %7u  %s\n", rows[i].count * 100.0 / n, rows[i].count,
                   rows[i].name.c_str());
    }
  }
}

void StopSampler() {
  g_profiler.stop.store(true);
  // The wait is bounded, so a sampler that does not answer cannot hold up the stop for good.
  for (uint32_t waited = 0; !g_profiler.sampler_done.load() && waited < kSamplerStopWaitMs;
       ++waited)
    plat::SleepMs(1);
}

}  // namespace

void StartProfiler() {
  if (!g_options.profile || g_profiler.started.load()) return;
  g_profiler.core = plat::OwnModuleRange();
  g_profiler.entries.assign(kProfileTableEntries, Entry{0, 0, 0, 0});
  g_profiler.started_at = SecondsSinceStart();
  uint32_t error = 0;
  // Created suspended, so that its priority, the started flag and the summary writer are in place
  // before the first sample.
  plat::Thread* sampler = plat::CreateSuspendedThread(SamplerMain, nullptr, kSamplerStack, &error);
  if (sampler == nullptr) {
    LogLine("profile: could not start the sampler thread (%u)", error);
    return;
  }
  plat::SetThreadPriority(sampler, plat::kPriorityTimeCritical);
  g_profiler.started.store(true);
  SetSummaryWriter(SummaryBlock::kProfiler, WriteProfileReport);
  plat::ResumeThread(sampler);
  LogLine("profile: sampling at about 1 kHz; report at the stop in %s",
          ProfileReportPath(g_options.log_path).c_str());
}

void RegisterProfiledThread(plat::Thread* thread, const char* name) {
  if (!g_profiler.started.load() || thread == nullptr) return;
  // The atomic add gives threads that register at the same time different slots.
  const uint32_t slot = g_profiler.registered.fetch_add(1);
  if (slot >= kProfiledThreads) {
    g_profiler.registered.store(kProfiledThreads);
    LogLine("profile: %u threads are sampled already; \"%s\" is not", kProfiledThreads, name);
    return;
  }
  ProfiledThread& p = g_profiler.threads[slot];
  std::snprintf(p.name, sizeof p.name, "%s", name);
  // The release store pairs with the acquire load in SampleThread and must stay last.
  p.thread.store(thread, std::memory_order_release);
}

void WriteProfileReport() {
  // The exchange lets one caller through, so a second call writes nothing.
  if (!g_profiler.started.exchange(false)) return;
  StopSampler();
  const std::string path = ProfileReportPath(g_options.log_path);
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    LogLine("profile: could not write %s", path.c_str());
    return;
  }
  plat::OpenCodeNames();
  const std::vector<Row> rows = NamedRows();
  std::fprintf(file, "orv profile: %.1f s sampled, about 1 sample per ms per thread; %u lost\n",
               SecondsSinceStart() - g_profiler.started_at, g_profiler.lost);
  std::fprintf(file,
               "Leaf: where the thread was. Caller: the first orv-core return address on the "
               "stack\n(heuristic): the port function that called out, or the caller of a port "
               "leaf.\n");
  WriteRows(file, rows);
  std::fclose(file);
  plat::CloseCodeNames();
  LogLine("profile: report in %s", path.c_str());
}

}  // namespace orv
