// Session processes on Linux: posix_spawn with the argument vector, in the program folder.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "launcher/platform/posix/spawn_signals.h"
#include "launcher/platform/process.h"

extern char** environ;

namespace lplat {

struct ChildProcess {
  pid_t pid;
  bool ended;
  int code;
};

ChildProcess* StartChild(const std::vector<std::string>& args, const std::string&,
                         const std::string& working_folder) {
  if (args.empty()) return nullptr;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Like a Windows child without handle inheritance: only the standard streams go along.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!working_folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  DefaultSignalsForChild(&attributes);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return nullptr;
  return new ChildProcess{pid, false, 0};
}

uint32_t ChildId(const ChildProcess* child) {
  return static_cast<uint32_t>(child->pid);
}

bool ChildEnded(ChildProcess* child, int* exit_code) {
  if (!child->ended) {
    int status = 0;
    pid_t got = waitpid(child->pid, &status, WNOHANG);
    if (got == child->pid) {
      child->ended = true;
      // A signal's end reads as the shell shows it, 128 + the signal: small negative codes
      // mean "stopped from the launcher" (-1) and "no session" (-2) in the session record.
      child->code = WIFEXITED(status)     ? WEXITSTATUS(status)
                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                          : 255;
    } else if (got < 0) {
      child->ended = true;  // not ours any more: nothing to wait for
      child->code = 255;
    }
  }
  if (child->ended) *exit_code = child->code;
  return child->ended;
}

void StopChild(ChildProcess* child, int, int timeout_ms) {
  int code;
  if (ChildEnded(child, &code)) return;
  kill(child->pid, SIGKILL);
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (ChildEnded(child, &code)) return;
    struct timespec ten_ms = {0, 10000000};
    nanosleep(&ten_ms, nullptr);
  }
}

void ReleaseChild(ChildProcess* child) {
  delete child;
}

bool SetChildEnvironment(const char* name, const std::string& value) {
  return setenv(name, value.c_str(), 1) == 0;
}

}  // namespace lplat
