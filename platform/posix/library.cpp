#include "platform/library.h"

#include <dlfcn.h>

namespace plat {

// Found through the library search path (LD_LIBRARY_PATH, the system's folders).
const char* const kRenderDocLibrary = "librenderdoc.so";
const char* const kRenderDocModule = "librenderdoc.so";

void* OpenLibrary(const char* path, const char* module_name) {
  if (module_name != nullptr) {
    if (void* loaded = dlopen(module_name, RTLD_NOW | RTLD_NOLOAD)) return loaded;
  }
  return path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

void* LibrarySymbol(void* library, const char* name) {
  return library != nullptr ? dlsym(library, name) : nullptr;
}

}  // namespace plat
