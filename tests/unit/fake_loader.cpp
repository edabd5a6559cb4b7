// Stands in for orv-loader beside the launcher in the session tests. It writes what it was given
// to the file named by FAKE_LOADER_RECORD, one NUL-terminated entry each ("arg <argument>",
// "cwd <working folder>", "ORV_DATA <value>" or "no ORV_DATA", "blocked" and "ignored" with the
// numbers of the signals blocked and ignored at its start), and then ends as
// FAKE_LOADER_EXIT says: a number is its exit code, "wait" waits to be stopped, "signal" ends
// by SIGINT. With FAKE_LOADER_LOG it first writes that line as its run log in ORV_DATA's runs
// folder, as the core does.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  std::string record;
  for (int i = 0; i < argc; ++i) record += std::string("arg ") + argv[i] + '\0';
  char cwd[4096];
  record += std::string("cwd ") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + '\0';
  const char* data = std::getenv("ORV_DATA");
  record += data ? std::string("ORV_DATA ") + data + '\0' : std::string("no ORV_DATA") + '\0';
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  std::string blocked_list = "blocked", ignored_list = "ignored";
  for (int sig = 1; sig < 32; ++sig) {
    struct sigaction action;
    if (sigismember(&blocked, sig) == 1) blocked_list += " " + std::to_string(sig);
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
      ignored_list += " " + std::to_string(sig);
  }
  record += blocked_list + '\0' + ignored_list + '\0';
  const char* path = std::getenv("FAKE_LOADER_RECORD");
  if (path && *path) {
    // Written whole and renamed, so a test that sees the file sees all of it.
    std::string part = std::string(path) + ".part";
    if (std::FILE* f = std::fopen(part.c_str(), "wb")) {
      std::fwrite(record.data(), 1, record.size(), f);
      std::fclose(f);
      std::rename(part.c_str(), path);
    }
  }
  const char* log_line = std::getenv("FAKE_LOADER_LOG");
  if (data && log_line) {
    std::string runs = std::string(data) + "/runs";
    mkdir(runs.c_str(), 0755);
    if (std::FILE* f = std::fopen((runs + "/h6-20261217-101500.log").c_str(), "ab")) {
      std::fprintf(f, "%s\n", log_line);
      std::fclose(f);
    }
  }
  const char* end = std::getenv("FAKE_LOADER_EXIT");
  if (end && std::strcmp(end, "wait") == 0) {
    for (;;) pause();
  }
  if (end && std::strcmp(end, "signal") == 0) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
  return end ? std::atoi(end) : 0;
}
