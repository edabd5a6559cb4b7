// The desktop on Linux: zenity or kdialog for the pickers (a typed path on the terminal when
// neither is installed), xdg-open for folders and web pages, SDL for the clipboard and the
// message boxes. Programs are started with an argument vector, never through a shell.
#include <SDL2/SDL.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/platform/shell.h"

// Shows pickers, messages and links to the user, and answers questions about the system. PickFile
// and PickFolder both go through Pick, which looks for a dialog program with InPath, runs it
// through Capture, and falls back to TypedPath on the terminal. Cancelling, failing and answering
// nothing all come back as false. The functions keep no state between calls; environ is declared
// here because the spawn calls pass it on, so children see the launcher's environment.
extern char** environ;

namespace lplat {

namespace {

bool InPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all = path;
  size_t pos = 0;
  // With "/usr/bin:/bin", end is 8 and the first candidate is under /usr/bin, then pos becomes 9.
  // The last entry sets pos to size() + 1, which ends the loop.
  while (pos <= all.size()) {
    size_t end = all.find(':', pos);
    if (end == std::string::npos) end = all.size();
    std::string candidate = all.substr(pos, end - pos) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    pos = end + 1;
  }
  return false;
}

// Runs the program and returns its standard output; false unless it exits with 0.
bool Capture(const std::vector<std::string>& args, std::string* out) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end; it has no use for the read end.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or read below would never see end of file.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return false;
  }
  char buffer[4096];
  ssize_t n;
  // Reading to the end comes before waitpid: a child blocked on a full pipe would never exit. The
  // bytes are appended, so *out should start empty.
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    out->append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out->empty();
}

// Refuses at once when standard input is not a terminal, since nobody could answer the prompt
// there.
bool TypedPath(const std::string& title, std::string* path) {
  if (!isatty(0)) return false;
  std::fprintf(stderr, "%s\n> ", title.c_str());
  char line[4096];
  if (!std::fgets(line, sizeof line, stdin)) return false;
  *path = line;
  while (!path->empty() && (path->back() == '\n' || path->back() == '\r')) path->pop_back();
  return !path->empty();
}

// The first program found has the final word: cancelling zenity returns false and does not go on
// to kdialog or the terminal.
bool Pick(const std::string& title, bool folder, std::string* path) {
  if (InPath("zenity")) {
    std::vector<std::string> args = {"zenity", "--file-selection", "--title=" + title};
    if (folder)
      args.push_back("--directory");
    else {
      // zenity wants the label before the patterns; kdialog, below, wants the patterns first.
      args.push_back("--file-filter=Xbox disc images (*.iso *.xiso) | *.iso *.xiso");
      args.push_back("--file-filter=All files | *");
    }
    return Capture(args, path);
  }
  if (InPath("kdialog")) {
    std::vector<std::string> args = {"kdialog", "--title", title};
    if (folder)
      args.insert(args.end(), {"--getexistingdirectory", "."});
    else
      args.insert(args.end(), {"--getopenfilename", ".", "*.iso *.xiso|Xbox disc images"});
    return Capture(args, path);
  }
  return TypedPath(title, path);
}

}  // namespace

bool PickFile(const std::string& title, std::string* path) {
  return Pick(title, false, path);
}
bool PickFolder(const std::string& title, std::string* path) {
  return Pick(title, true, path);
}

void OpenWithSystem(const std::string& target) {
  // Detached: a child starts xdg-open and leaves at once, so no zombie stays behind.
  pid_t child = fork();
  if (child == 0) {
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
    pid_t grandchild;
    int rc = posix_spawnp(&grandchild, "xdg-open", nullptr, nullptr, argv, environ);
    // _exit skips the exit handlers and stdio buffers copied from the launcher by fork, which
    // would otherwise run or be flushed twice.
    _exit(rc == 0 ? 0 : 1);
  }
  // This wait is short, because the child never waits for xdg-open itself. A failed fork gives -1
  // and is skipped.
  if (child > 0) waitpid(child, nullptr, 0);
}

bool CopyToClipboard(const std::string& utf8) {
  return SDL_SetClipboardText(utf8.c_str()) == 0;
}

// Only button 1 counts as Yes; Escape picks button 0, and a box that cannot be shown also means
// No.
bool AskYesNo(const std::string& caption, const std::string& question) {
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
  };
  SDL_MessageBoxData data{
      SDL_MESSAGEBOX_INFORMATION, nullptr, caption.c_str(), question.c_str(), 2, buttons, nullptr};
  int chosen = 0;
  if (SDL_ShowMessageBox(&data, &chosen) != 0) return false;
  return chosen == 1;
}

void ShowError(const std::string& caption, const std::string& message) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), message.c_str(), nullptr);
}

// The first variable that is set and not empty decides, in the locale's order of precedence:
// LC_ALL=en_US.UTF-8 with LANG=es_ES.UTF-8 gives false.
bool SystemLanguageIsSpanish() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return std::strncmp(v, "es", 2) == 0;
  }
  return false;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string ProgramFolder() {
  char path[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  std::string full(path, static_cast<size_t>(n));
  // Keeps the slash: "/opt/orv/orv-launcher" gives "/opt/orv/".
  return full.substr(0, full.find_last_of('/') + 1);
}

const char* LoaderFileName() {
  return "orv-loader";
}

int ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when it cannot tell, which becomes 1.
  return n < 1 ? 1 : static_cast<int>(n);
}

void DebugText(const std::string& text) {
  // No debugger output here: standard error serves, unbuffered.
  if (write(2, text.data(), text.size()) < 0) return;
}

std::string SystemVersionLine() {
  struct utsname name;
  if (uname(&name) != 0) return "Linux (unknown version)";
  return std::string(name.sysname) + " " + name.release;
}

}  // namespace lplat
