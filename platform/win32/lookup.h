// Run-time lookup of optional system functions.
#pragma once

#include <windows.h>

namespace plat {

// The export as a typed function pointer, or nullptr. Casting through a plain function type keeps
// the compiler from warning about FARPROC's signature.
template <typename Function>
Function LookUp(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace plat
