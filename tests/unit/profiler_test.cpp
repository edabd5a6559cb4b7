// The sampling profiler: without --profile nothing is started or written; with it, a "render"
// thread that spins in a known function finds that function at the top of its leaf list, and the
// report has the header and groups it promises.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "core/runtime/profiler.h"
#include "core/runtime/runs_folder.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "tests/unit/run_log.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

std::atomic<bool> g_spin{true};
std::atomic<uint32_t> g_turns{0};

// Kept out of line and busy, so that nearly every sample finds the thread here.
__attribute__((noinline)) void SpinInAKnownFunction() {
  while (g_spin.load(std::memory_order_relaxed)) g_turns.fetch_add(1, std::memory_order_relaxed);
}

uint32_t Spinner(void*) {
  SpinInAKnownFunction();
  return 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProfilerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { log_path_ = orv_test::OpenScratchRunLog(); }
  static std::string log_path_;
};
std::string ProfilerTest::log_path_;

TEST_F(ProfilerTest, WithoutTheOptionNothingRunsAndNothingIsWritten) {
  g_options.profile = false;
  StartProfiler();
  RegisterProfiledThread(reinterpret_cast<plat::Thread*>(1), "render");  // never touched
  WriteProfileReport();
  EXPECT_FALSE(std::ifstream(ProfileReportPath(log_path_)).good());
}

TEST_F(ProfilerTest, ASpinningRenderThreadNamesItsFunctionFirst) {
  g_options.profile = true;
  StartProfiler();
  uint32_t error = 0;
  plat::Thread* thread = plat::CreateSuspendedThread(Spinner, nullptr, 256 * 1024, &error);
  ASSERT_NE(thread, nullptr);
  RegisterProfiledThread(thread, "render");
  plat::ResumeThread(thread);
  plat::SleepMs(600);
  WriteProfileReport();
  g_spin.store(false);
  while (!plat::ThreadEnded(thread)) plat::SleepMs(1);

  const std::string report = ReadFile(ProfileReportPath(log_path_));
  ASSERT_EQ(report.rfind("orv profile: ", 0), 0u) << report;
  EXPECT_NE(report.find(" s sampled, about 1 sample per ms per thread; 0 lost\n"),
            std::string::npos)
      << report;
  const size_t leaf = report.find("\n== thread render, leaf (");
  ASSERT_NE(leaf, std::string::npos) << report;
  // The first row after the group's heading names the function.
  const size_t first_row = report.find('\n', leaf + 1) + 1;
  const std::string row = report.substr(first_row, report.find('\n', first_row) - first_row);
  EXPECT_NE(row.find("SpinInAKnownFunction"), std::string::npos) << report;
  FlushLog();
  EXPECT_NE(ReadFile(log_path_).find("profile: report in " + ProfileReportPath(log_path_)),
            std::string::npos);
}

}  // namespace
}  // namespace orv
