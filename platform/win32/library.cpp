/*
 * Gives the program libraries as opaque handles, preferring a module already in the process to
 * loading one from a path, and finds exports through those handles.
 */
#include "platform/library.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace plat {

const char* const kRenderDocLibrary = "C:\\Program Files\\RenderDoc\\x86\\renderdoc.dll";
const char* const kRenderDocModule = "renderdoc.dll";

void* OpenLibrary(const char* path, const char* module_name) {
  if (module_name != nullptr) {
    // A module found here gains no extra reference, unlike one from LoadLibraryW.
    if (HMODULE loaded = GetModuleHandleW(win32_text::Wide(module_name).c_str())) return loaded;
  }
  return path != nullptr ? LoadLibraryW(win32_text::Wide(path).c_str()) : nullptr;
}

void* LibrarySymbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace plat
