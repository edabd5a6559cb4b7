// The desktop on Windows: the common file dialog and the folder browser, the shell for folders
// and web pages, the clipboard, message boxes and the user's interface language.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

#include "launcher/platform/shell.h"

#include "platform/win32/utf16.h"

using win32_text::Narrow;
using win32_text::Wide;

namespace lplat {

bool PickFile(const std::string& title, std::string* path) {
  // Zeroed because the dialog reads this buffer as the initial file name before it writes the
  // chosen path into it.
  wchar_t file[MAX_PATH] = {0};
  std::wstring t = Wide(title);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetActiveWindow();
  // Pairs of label and pattern, each ended by a null; the list ends at a double null, made of the
  // last written one and the literal's own terminator.
  ofn.lpstrFilter = L"Xbox disc images (*.iso;*.xiso)\0*.iso;*.xiso\0All files\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrTitle = t.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&ofn)) return false;
  *path = Narrow(file);
  return true;
}

bool PickFolder(const std::string& title, std::string* path) {
  std::wstring t = Wide(title);
  BROWSEINFOW info{};
  info.hwndOwner = GetActiveWindow();
  info.lpszTitle = t.c_str();
  // The new dialog style needs COM initialised on the calling thread, which RunWindow does before
  // it creates the window.
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (!list) return false;
  wchar_t folder[MAX_PATH] = {0};
  bool ok = SHGetPathFromIDListW(list, folder) != FALSE;
  // The shell allocated the list and the caller must free it, so this happens whether or not the
  // conversion to a path worked.
  CoTaskMemFree(list);
  if (ok) *path = Narrow(folder);
  return ok;
}

void OpenWithSystem(const std::string& target) {
  ShellExecuteW(nullptr, L"open", Wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool CopyToClipboard(const std::string& utf8) {
  std::wstring text = Wide(utf8);
  if (!OpenClipboard(GetActiveWindow())) return false;
  EmptyClipboard();
  // Counts the terminating null that CF_UNICODETEXT requires: "abc" takes (3 + 1) * 2 = 8 bytes.
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  // SetClipboardData wants movable global memory, which has to be locked to get a pointer for the
  // copy.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool ok = false;
  if (memory) {
    void* p = GlobalLock(memory);
    memcpy(p, text.c_str(), bytes);
    GlobalUnlock(memory);
    // On success the system owns the memory and it must not be freed here; only a refused handle
    // is still ours to release.
    ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    if (!ok) GlobalFree(memory);
  }
  CloseClipboard();
  return ok;
}

bool AskYesNo(const std::string& caption, const std::string& question) {
  return MessageBoxW(GetActiveWindow(), Wide(question).c_str(), Wide(caption).c_str(),
                     MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void ShowError(const std::string& caption, const std::string& message) {
  MessageBoxW(GetActiveWindow(), Wide(message).c_str(), Wide(caption).c_str(),
              MB_OK | MB_ICONERROR);
}

bool SystemLanguageIsSpanish() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_SPANISH;
}

// The parameters are ignored in favour of the wide command line, which keeps characters that the
// narrow argv could lose. The program name stays as the first element, and a failed split gives an
// empty vector.
std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return out;
  for (int i = 0; i < count; ++i) out.push_back(Narrow(args[i]));
  LocalFree(args);
  return out;
}

std::string ProgramFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A result equal to the buffer size means that the path was cut off, so it is treated like a
  // failure and gives an empty string.
  if (n == 0 || n >= MAX_PATH) return std::string();
  std::string full = Narrow(path);
  // Keeps the trailing separator, so a file name can be appended directly: "C:\games\a.exe" gives
  // "C:\games\". Without a separator, npos + 1 wraps to 0 and the result is empty.
  return full.substr(0, full.find_last_of("\\/") + 1);
}

const char* LoaderFileName() {
  return "orv-loader.exe";
}

int ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

void DebugText(const std::string& text) {
  OutputDebugStringW(Wide(text).c_str());
}

std::string SystemVersionLine() {
  // RtlGetVersion tells the truth where GetVersionEx is shimmed for compatibility.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto get = ntdll ? reinterpret_cast<GetVersion>(
                         reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                   : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // RtlGetVersion returns a status code, where 0 means success.
  if (!get || get(&info) != 0) return "Windows (unknown version)";
  char text[64];
  snprintf(text, sizeof text, "Windows %lu.%lu.%lu", info.dwMajorVersion, info.dwMinorVersion,
           info.dwBuildNumber);
  return text;
}

}  // namespace lplat
