// Code names on Windows: the module from the loader's list, names through DbgHelp (loaded when the
// report needs it, undecorated names, deferred loading), the stack top from the thread block.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "platform/code_names.h"

namespace plat {
namespace {

// DbgHelp's SYMBOL_INFO, declared here so that no DbgHelp header or import library is needed.
struct SymbolInfo {
  // DbgHelp reads and writes this memory directly, so the order and width of the fields must stay
  // as they are.
  ULONG size_of_struct, type_index;
  ULONG64 reserved[2];
  ULONG index, size;
  ULONG64 mod_base;
  ULONG flags;
  ULONG64 value, address;
  ULONG registry, scope, tag, name_length, max_name_length;
  // Only the first character lies inside the struct; DbgHelp writes the rest behind it, into extra
  // room that NameCodeAddress reserves.
  CHAR name[1];
};
constexpr DWORD kSymOptUndname = 0x00000002, kSymOptDeferredLoads = 0x00000004;
constexpr ULONG kMaxName = 256;

using SymSetOptionsFn = DWORD(WINAPI*)(DWORD);
using SymInitializeFn = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
using SymCleanupFn = BOOL(WINAPI*)(HANDLE);
using SymFromAddrFn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, SymbolInfo*);

// Once OpenCodeNames has returned, this is non-null only if both function pointers below are set
// and the symbol handler is initialized; the other functions test it alone.
HMODULE g_dbghelp = nullptr;
SymCleanupFn g_cleanup = nullptr;
SymFromAddrFn g_from_address = nullptr;

template <typename T>
T Entry(const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(g_dbghelp, name)));
}

// Null when the address lies in no loaded module. No reference is taken on the module, so callers
// have none to release.
HMODULE ModuleOf(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<LPCSTR>(address), &module);
  return module;
}

}  // namespace

// Finds the module through the address of this very function, then reads the size from its PE
// headers in memory. {0, 0} when the lookup fails.
CodeRange OwnModuleRange() {
  HMODULE module = ModuleOf(reinterpret_cast<const void*>(&OwnModuleRange));
  if (module == nullptr) return {0, 0};
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  return {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base)), nt->OptionalHeader.SizeOfImage};
}

// Follows the thread's fs selector to its thread block and reads the stack base, the upper end of
// the stack, at offset 4. The result is never 0: 1 stands for a top that could not be found.
uint32_t ThreadStackTop(Thread* thread) {
  HANDLE handle = reinterpret_cast<HANDLE>(thread);
  CONTEXT context;
  memset(&context, 0, sizeof context);
  context.ContextFlags = CONTEXT_SEGMENTS;
  LDT_ENTRY entry;
  if (!GetThreadContext(handle, &context) || !GetThreadSelectorEntry(handle, context.SegFs, &entry))
    return 1;
  // The descriptor stores the base in three pieces: low 0xD000, middle 0xFD and high 0x7E give
  // 0x7EFDD000.
  const uint32_t block = entry.BaseLow | (entry.HighWord.Bytes.BaseMid << 16) |
                         (static_cast<uint32_t>(entry.HighWord.Bytes.BaseHi) << 24);
  uint32_t top = 0;
  memcpy(&top, reinterpret_cast<const void*>(static_cast<uintptr_t>(block) + 4), sizeof top);
  return top != 0 ? top : 1;
}

void OpenCodeNames() {
  if (g_dbghelp != nullptr) return;
  g_dbghelp = LoadLibraryA("dbghelp.dll");
  if (g_dbghelp == nullptr) return;
  auto set_options = Entry<SymSetOptionsFn>("SymSetOptions");
  auto initialize = Entry<SymInitializeFn>("SymInitialize");
  g_cleanup = Entry<SymCleanupFn>("SymCleanup");
  g_from_address = Entry<SymFromAddrFn>("SymFromAddr");
  if (set_options == nullptr || initialize == nullptr || g_cleanup == nullptr ||
      g_from_address == nullptr) {
    FreeLibrary(g_dbghelp);
    g_dbghelp = nullptr;
    return;
  }
  set_options(kSymOptUndname | kSymOptDeferredLoads);
  // TRUE also registers the modules already loaded in the process. On failure the library is
  // unloaded, and NameCodeAddress falls back to module and offset.
  if (!initialize(GetCurrentProcess(), nullptr, TRUE)) {
    FreeLibrary(g_dbghelp);
    g_dbghelp = nullptr;
  }
}

void CloseCodeNames() {
  if (g_dbghelp == nullptr) return;
  g_cleanup(GetCurrentProcess());
  FreeLibrary(g_dbghelp);
  g_dbghelp = nullptr;
}

// Writes the best form available: module!symbol, else module+offset (base 0x10000000 and address
// 0x10001234 give +0x1234), else the bare address when no module holds it.
void NameCodeAddress(uint32_t address, char* out, size_t size) {
  const void* at = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
  HMODULE module = ModuleOf(at);
  if (module == nullptr) {
    snprintf(out, size, "0x%08X", address);
    return;
  }
  char path[MAX_PATH] = "";
  GetModuleFileNameA(module, path, sizeof path);
  const char* slash = strrchr(path, '\\');
  const char* name = slash != nullptr ? slash + 1 : path;
  const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module));
  if (g_dbghelp != nullptr) {
    // Aligned for the 64-bit fields of SymbolInfo, with kMaxName bytes behind it for the name.
    alignas(8) char buffer[sizeof(SymbolInfo) + kMaxName];
    auto* symbol = reinterpret_cast<SymbolInfo*>(buffer);
    memset(buffer, 0, sizeof buffer);
    symbol->size_of_struct = sizeof(SymbolInfo);
    symbol->max_name_length = kMaxName;
    DWORD64 displacement = 0;
    if (g_from_address(GetCurrentProcess(), address, &displacement, symbol)) {
      snprintf(out, size, "%s!%s", name, symbol->name);
      return;
    }
  }
  snprintf(out, size, "%s+0x%X", name, address - base);
}

}  // namespace plat
