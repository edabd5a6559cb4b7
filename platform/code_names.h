// Where code is and what it is called, for the sampling profiler: the core library's own code
// range, the top of a thread's stack, and names for code addresses (module and function, from the
// modules' symbols: DbgHelp on Windows, the dynamic and the static symbol tables on Linux).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

struct Thread;

struct CodeRange {
  uint32_t base, size;  // size 0 when unknown
};
// The module that holds this function (the core library, or the program linked with it).
CodeRange OwnModuleRange();

// The highest address of the thread's stack; 1 when it cannot be found.
uint32_t ThreadStackTop(Thread* thread);

// Prepares and releases the names of the process's modules (the report's symbol engine).
void OpenCodeNames();
void CloseCodeNames();
// "module!function", "module+0xOFFSET" without a symbol, or "0x%08X" outside any module.
void NameCodeAddress(uint32_t address, char* out, size_t size);

}  // namespace plat
