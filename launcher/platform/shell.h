// What the launcher asks of the desktop: pickers, opening folders and web pages, the clipboard,
// questions and messages, and the user's language.
#pragma once

#include <string>
#include <vector>

namespace lplat {

bool PickFile(const std::string& title, std::string* path);
bool PickFolder(const std::string& title, std::string* path);
// Opens a folder or a web page with the system's handler; failures are ignored.
void OpenWithSystem(const std::string& target);
bool CopyToClipboard(const std::string& utf8);
bool AskYesNo(const std::string& caption, const std::string& question);
void ShowError(const std::string& caption, const std::string& message);
bool SystemLanguageIsSpanish();
// "Windows %lu.%lu.%lu" (or "Windows (unknown version)"); on Linux the kernel's name and release.
std::string SystemVersionLine();
// The program's arguments in UTF-8, program name first (Windows reads its wide command line).
std::vector<std::string> ProgramArguments(int argc, char** argv);
// The folder of the launcher's own executable, with a trailing separator.
std::string ProgramFolder();
// The loader's file name beside the launcher.
const char* LoaderFileName();
// The number of processors the launcher may use (at least 1).
int ProcessorCount();
// A line for the debugger's output (standard error where there is no debugger output).
void DebugText(const std::string& text);

}  // namespace lplat
