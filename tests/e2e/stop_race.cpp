// Two threads raise a stop at the same moment; exactly one STOP frame may reach the log.
// Usage: stop_race LOG
#include <atomic>
#include <thread>

#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "core/runtime/stop.h"

int main(int argc, char** argv) {
  if (argc != 2) return 100;
  orv::SetDefaultOptions(&orv::g_options);
  snprintf(orv::g_options.log_path, sizeof orv::g_options.log_path, "%s", argv[1]);
  if (orv::OpenLog(argv[1]) != 0) return 101;
  std::atomic<int> ready{0};
  auto racer = [&ready](orv::StopReason reason) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    orv::Stop(reason, "raised by the %s racer",
              reason == orv::StopReason::kCrash ? "crash" : "timeout");
  };
  std::thread a(racer, orv::StopReason::kCrash);
  std::thread b(racer, orv::StopReason::kTimeout);
  a.join();
  b.join();
  return 102;  // never reached: the stop routine ends the process
}
