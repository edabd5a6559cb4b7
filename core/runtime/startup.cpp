/*
 * Takes the process from its arguments to a running guest program, then watches it until the run
 * ends. RunCore calls the helpers in a fixed order, and they share two globals: g_options, filled
 * from the command line, and g_xbe, filled from the executable. A bad command line or a log that
 * cannot be created exits with status 1; later fatal errors go through Stop, while a missing
 * window or symbol file is only logged. The guest's boot thread is created last, once memory,
 * kernel, devices and the exception handler are ready.
 */
#include "core/runtime/startup.h"

#include <cstdio>
#include <cstring>

#include "core/audio/apu.h"
#include "core/exec/exceptions.h"
#include "core/exec/threads.h"
#include "core/gpu/nv2a.h"
#include "core/image/address_space.h"
#include "core/image/thunks.h"
#include "core/image/xbe.h"
#include "core/input/input.h"
#include "core/kernel/exports.h"
#include "core/kernel/guest_address.h"
#include "core/kernel/stubs.h"
#include "core/kernel/time.h"
#include "core/kernel/timers.h"
#include "core/kernel/settings.h"
#include "core/present/presenter.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "core/runtime/profiler.h"
#include "core/runtime/runs_folder.h"
#include "core/runtime/stop.h"
#include "core/runtime/symbols.h"
#include "platform/platform.h"
#include "platform/present_window.h"

namespace orv {
namespace {

constexpr uint32_t kRegionNorthAmerica = 1u << 0;
// The two escaped bytes are the UTF-8 form of a middle dot.
constexpr char kWindowTitle[] = "Kirrel Dumaro Ostrel \xC2\xB7 native port (unofficial)";
constexpr int kPresenterWidth = 720, kPresenterHeight = 480, kPresenterScale = 2;

// The game's executable, read once and kept for the whole run.
XbeImage g_xbe;

// For messages that must reach the user without the log, such as the failure to create it.
void PrintError(const std::string& text) {
  plat::WriteStderr(text.data(), text.size());
}

void ParseOrExit(const std::vector<std::string>& args) {
  if (ParseCommandLine(args, &g_options) == 0) return;
  PrintUsage();
  plat::ExitProcess(1);
}

// The path is also shown on standard error because the default name depends on the time of the
// start.
void OpenLogOrExit() {
  if (OpenLog(g_options.log_path) != 0) {
    PrintError(std::string("orv-loader: cannot create the log ") + g_options.log_path + "\n");
    plat::ExitProcess(1);
  }
  PrintError(std::string("orv-loader: log at ") + g_options.log_path + "\n");
}

void PrepareTimers() {
  plat::RequestFineTimer();
  uint32_t error = plat::OptOutOfPowerThrottling();
  // Not fatal: the run goes on with whatever timer behaviour the system gives it.
  if (error != 0)
    LogLine("timer: could not opt out of power throttling (%lu)", (unsigned long)error);
}

void ReadXbeOrStop() {
  char message[512];
  if (LoadXbe(g_options.xbe_path.c_str(), &g_xbe, message, sizeof message) != 0)
    Stop(StopReason::kUsage, "invalid XBE: %s", message);
}

void LogHeader() {
  bool minimal = g_options.log_detail == LogDetail::kMinimal;
  LogLine("orv-loader %s: native boot of an XBE (log: %s)", kVersion, minimal ? "minimal" : "full");
  LogLine("xbe: %s", g_options.xbe_path.c_str());
  LogLine("xbe: base 0x%08X, image 0x%X, headers 0x%X, %u sections, title id 0x%08X", g_xbe.base,
          g_xbe.image_size, g_xbe.headers_size, g_xbe.section_count, g_xbe.title_id);
  LogLine("xbe: %s, entry 0x%08X, kernel thunk 0x%08X, TLS 0x%08X, stack 0x%X", g_xbe.key_kind,
          g_xbe.entry_point, g_xbe.kernel_thunk, g_xbe.tls_directory, g_xbe.stack_size);
  // The TLS fields are logged only for an image that has a TLS directory.
  if (g_xbe.tls_present)
    LogLine("tls: data [0x%08X, 0x%08X), zeros 0x%X, index at 0x%08X -> block of %u B",
            g_xbe.tls_data_start, g_xbe.tls_data_end, g_xbe.tls_zero_fill, g_xbe.tls_index_address,
            XbeTlsBlockSize(g_xbe));
  LogLine("options: max-calls %lu, timeout %u s, idle %u s%s", (unsigned long)g_options.max_calls,
          g_options.timeout_s, g_options.idle_s, g_options.lenient ? ", lenient" : "");
}

// Bit 0 alone decides: region 0x5 gives an NTSC console, 0x4 a PAL one. A value with no region bit
// set also counts as PAL.
void LogGameRegion() {
  uint32_t region = XbeGameRegion(g_xbe);
  bool ntsc = (region & kRegionNorthAmerica) != 0;
  LogLine("xbe: game region 0x%X: %s console", region, ntsc ? "NTSC (North America)" : "PAL");
  SetConsoleRegion(ntsc);
}

void LoadSymbolsIfAsked() {
  if (g_options.symbols_path.empty()) return;
  if (LoadSymbols(g_options.symbols_path.c_str()) != 0)
    LogLine("symbols: could not read %s", g_options.symbols_path.c_str());
}

void StartPresenterIfAsked() {
  if (g_options.window_mode == WindowMode::kNone) return;
  // Has to come before the first window is created, since the system fixes a window's scaling
  // behaviour by the awareness in force at that time.
  plat::MakeProcessDpiAware();
  // The fields are given by position, so their order must match PresenterConfig. The last one is
  // false only for the soft renderer; the automatic choice and GL both give true.
  const PresenterConfig config{kWindowTitle,         kPresenterWidth,
                               kPresenterHeight,     kPresenterScale,
                               g_options.widescreen, g_options.window_mode == WindowMode::kHidden,
                               g_options.fullscreen, g_options.renderer != RendererChoice::kSoft};
  if (StartPresenter(config) != 0) {
    LogLine("gfx: could not open the window; continuing without it");
    return;
  }
  LogLine("gfx: window %dx%d x%d (%s), F12 saves a screenshot in runs\\shots", kPresenterWidth,
          kPresenterHeight, kPresenterScale, g_options.widescreen ? "16:9" : "4:3");
}

// Guest threads and the watcher share processor 0, as the console's single processor.
void PinToFirstProcessor() {
  plat::PinCurrentThreadToFirstProcessor();
  // Lets code run from pages that are not marked executable.
  plat::DisableDataExecutionPrevention();
}

void StopForImageMemory() {
  Stop(StopReason::kUsage, "could not prepare the image memory");
}

// After the address space: the stubs' memory is asked for once the arena holds its addresses.
void BuildKernel() {
  if (BuildKernelExportTable() != 0)
    Stop(StopReason::kCrash, "could not build the kernel entry stubs");
  LogLine("kernel: entry stubs at 0x%08X",
          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(EntryStubBlock())));
  SetKernelVariables();
}

void LinkKernelImportsOrStop() {
  int linked = LinkKernelThunks(g_xbe);
  // This result is tested first to give it its own message; any other nonzero value is reported as
  // unknown ordinals.
  if (linked == kThunkTableUnended)
    Stop(StopReason::kUsage, "the kernel thunk table has no end inside the image");
  if (linked != 0) Stop(StopReason::kUsage, "the thunk imports unknown ordinals");
}

void StartInputOrStop() {
  // The config holds pointers into g_xbe and the option strings. Both are globals that last for
  // the whole run, but changing one of those strings later could leave a pointer dangling.
  const InputConfig config{
      &g_xbe, g_options.symbols_path.c_str(),
      g_options.input_script.empty() ? nullptr : g_options.input_script.c_str(),
      !g_options.no_host_input};
  if (StartInput(config) < 0) Stop(StopReason::kUsage, "invalid --input-script");
  SetSummaryWriter(SummaryBlock::kInput, WriteInputSummary);
}

// The XBE's TLS index holds -(block size / 4): stack base + index * 4 is a thread's TLS data.
void SetTlsIndex() {
  if (!g_xbe.tls_present || g_xbe.tls_index_address == 0) return;
  // The address comes from the file: only the mapped image range may be written.
  if (g_xbe.tls_index_address < kImageRangeStart ||
      g_xbe.tls_index_address > kImageRangeEnd - sizeof(int32_t)) {
    LogLine("tls: index address 0x%08X outside the image; not set", g_xbe.tls_index_address);
    return;
  }
  // A 64-byte block gives -16, and base + (-16 * 4) is base - 64, so the data lies just below the
  // stack base.
  int32_t index = -static_cast<int32_t>(XbeTlsBlockSize(g_xbe) / 4);
  Store32(At(g_xbe.tls_index_address), static_cast<uint32_t>(index));
}

void InstallExceptionHandlerOrStop() {
  if (!InstallExceptionHandler(g_xbe))
    Stop(StopReason::kCrash, "could not install the exception handler");
}

void StartBootThread() {
  LogLine("---- jumping to the entry point 0x%08X", g_xbe.entry_point);
  // Written out before any guest code runs, so that a crash there does not cost the startup lines.
  FlushLog();
  ResetIdleClock();
  // The thread image, the kernel clock and the timer thread are set up before the boot thread is
  // created, because guest code may need them from its first instruction.
  SetThreadImage(&g_xbe);
  StartKernelClock();
  PrepareTimerThread(XbeTlsBlockSize(g_xbe));
  // The same TLS block size goes to the timer thread, the boot thread and the index stored by
  // SetTlsIndex; the three have to agree.
  if (!CreateGuestThread(g_xbe.entry_point, 0, 0, g_xbe.stack_size, XbeTlsBlockSize(g_xbe), false,
                         true, false))
    Stop(StopReason::kCrash, "could not create the boot thread");
}

bool AnyGuestThreadAlive() {
  return AliveGuestThreadCount() > 0;
}

}  // namespace

void RunCore(const std::vector<std::string>& args) {
  // The options come first because they name the log, and the log comes next because the steps
  // after it report through LogLine.
  ParseOrExit(args);
  OpenLogOrExit();
  PrepareTimers();
  ReadXbeOrStop();
  LogHeader();
  LogGameRegion();
  LoadSymbolsIfAsked();
  // Comes ahead of the presenter, the audio model and the guest threads, since a thread registered
  // before the profiler has started is ignored.
  StartProfiler();
  StartPresenterIfAsked();
  PinToFirstProcessor();
  if (PrepareAddressSpace() != 0) StopForImageMemory();
  BuildKernel();
  // The image has to be mapped before the steps below that work on it; SetTlsIndex, for one,
  // writes straight into guest memory.
  if (MapImage(g_xbe) != 0) StopForImageMemory();
  StartGpuModel(PgraphLogPath(g_options.log_path).c_str());
  PatchIrqlReads(g_xbe);
  LinkKernelImportsOrStop();
  StartInputOrStop();
  StartApuModel();
  SetTlsIndex();
  LogLine("kernel: %u exports in the table, %u implemented", static_cast<unsigned>(kExportCount),
          ImplementedCount());
  // The last safeguard before guest code: it needs the image's data, and must be in place when the
  // boot thread takes its first fault.
  InstallExceptionHandlerOrStop();
  // The hooks are set before there is a guest thread to watch, so WatchRun finds them from its
  // first pass.
  SetWatcherHooks(WatcherHooks{AnyGuestThreadAlive, WindowClosedByUser, UpdateKernelTickCount});
  StartBootThread();
  // Runs on this thread, which PinToFirstProcessor has already tied to processor 0.
  WatchRun();
}

}  // namespace orv
