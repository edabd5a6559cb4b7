// Code names on Linux: dladdr finds the module and its exported names; the core keeps its own
// functions hidden, so the module file's static symbol table (.symtab, present unless stripped)
// is read once a module for the rest, and names are demangled.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/code_names.h"

namespace plat {
namespace {

struct Function {
  uint32_t start, size;  // relative to the module's base
  std::string name;
};

struct ModuleSymbols {
  std::string path;
  std::vector<Function> functions;  // by start
};

std::vector<ModuleSymbols>* g_modules = nullptr;

bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes->insert(bytes->end(), buffer, buffer + got);
  fclose(f);
  return true;
}

template <typename T>
bool Inside(const std::vector<uint8_t>& file, uint64_t offset, uint64_t count = 1) {
  return offset <= file.size() && count * sizeof(T) <= file.size() - offset;
}

// The functions of a 32-bit ELF file's static symbol table; empty when there is none.
std::vector<Function> ReadFunctions(const char* path) {
  std::vector<Function> functions;
  std::vector<uint8_t> file;
  if (!ReadWholeFile(path, &file) || !Inside<Elf32_Ehdr>(file, 0)) return functions;
  Elf32_Ehdr header;
  memcpy(&header, file.data(), sizeof header);
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS32 ||
      !Inside<Elf32_Shdr>(file, header.e_shoff, header.e_shnum))
    return functions;
  std::vector<Elf32_Shdr> sections(header.e_shnum);
  memcpy(sections.data(), file.data() + header.e_shoff, header.e_shnum * sizeof(Elf32_Shdr));
  for (const Elf32_Shdr& table : sections) {
    if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size()) continue;
    const Elf32_Shdr& strings = sections[table.sh_link];
    const uint32_t count = table.sh_size / sizeof(Elf32_Sym);
    if (!Inside<Elf32_Sym>(file, table.sh_offset, count) ||
        !Inside<char>(file, strings.sh_offset, strings.sh_size))
      continue;
    for (uint32_t i = 0; i < count; ++i) {
      Elf32_Sym symbol;
      memcpy(&symbol, file.data() + table.sh_offset + i * sizeof symbol, sizeof symbol);
      if (ELF32_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 ||
          symbol.st_name >= strings.sh_size)
        continue;
      const char* name =
          reinterpret_cast<const char*>(file.data() + strings.sh_offset + symbol.st_name);
      const size_t length = strnlen(name, strings.sh_size - symbol.st_name);
      functions.push_back({symbol.st_value, symbol.st_size, std::string(name, length)});
    }
  }
  std::sort(functions.begin(), functions.end(),
            [](const Function& a, const Function& b) { return a.start < b.start; });
  return functions;
}

const ModuleSymbols& SymbolsOf(const char* path) {
  for (const ModuleSymbols& m : *g_modules)
    if (m.path == path) return m;
  g_modules->push_back({path, ReadFunctions(path)});
  return g_modules->back();
}

// The function that holds the offset.
const Function* FunctionAt(const ModuleSymbols& m, uint32_t offset) {
  auto after = std::upper_bound(m.functions.begin(), m.functions.end(), offset,
                                [](uint32_t o, const Function& f) { return o < f.start; });
  if (after == m.functions.begin()) return nullptr;
  const Function& f = *(after - 1);
  // A symbol without a size names only its first byte.
  const uint32_t size = f.size != 0 ? f.size : 1;
  return offset - f.start < size ? &f : nullptr;
}

std::string Demangled(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = status == 0 && plain != nullptr ? plain : name;
  free(plain);
  return result;
}

const char* FileName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// dladdr gives the main program an empty file name; its file is the process's executable.
const char* ModulePath(const char* path) {
  static char executable[4096];
  if (path[0] != 0) return path;
  if (executable[0] == 0) {
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    executable[length > 0 ? length : 0] = 0;
  }
  return executable;
}

struct RangeSearch {
  uintptr_t base;
  uint32_t end;
};

int FindLoadedEnd(dl_phdr_info* info, size_t, void* data) {
  RangeSearch* search = static_cast<RangeSearch*>(data);
  if (info->dlpi_addr != search->base) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type == PT_LOAD) search->end = std::max<uint32_t>(search->end, p.p_vaddr + p.p_memsz);
  }
  return 1;
}

}  // namespace

CodeRange OwnModuleRange() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&OwnModuleRange), &info) == 0 || info.dli_fbase == nullptr)
    return {0, 0};
  RangeSearch search{reinterpret_cast<uintptr_t>(info.dli_fbase), 0};
  dl_iterate_phdr(FindLoadedEnd, &search);
  // An executable linked at a fixed address reports a base of 0 to dl_iterate_phdr.
  if (search.end == 0) {
    search.base = 0;
    dl_iterate_phdr(FindLoadedEnd, &search);
    return {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.dli_fbase)),
            search.end - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.dli_fbase))};
  }
  return {static_cast<uint32_t>(search.base), search.end};
}

void OpenCodeNames() {
  if (g_modules == nullptr) g_modules = new std::vector<ModuleSymbols>;
}

void CloseCodeNames() {
  delete g_modules;
  g_modules = nullptr;
}

void NameCodeAddress(uint32_t address, char* out, size_t size) {
  Dl_info info;
  void* at = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
  if (dladdr(at, &info) == 0 || info.dli_fname == nullptr || info.dli_fbase == nullptr) {
    snprintf(out, size, "0x%08X", address);
    return;
  }
  const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.dli_fbase));
  const char* path = ModulePath(info.dli_fname);
  const char* module = FileName(path);
  if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
    snprintf(out, size, "%s!%s", module, Demangled(info.dli_sname).c_str());
    return;
  }
  if (g_modules != nullptr) {
    // Shared objects' symbols are relative to their base; a fixed executable's are absolute.
    const ModuleSymbols& symbols = SymbolsOf(path);
    const Function* f = FunctionAt(symbols, address - base);
    if (f == nullptr) f = FunctionAt(symbols, address);
    if (f != nullptr) {
      snprintf(out, size, "%s!%s", module, Demangled(f->name.c_str()).c_str());
      return;
    }
  }
  snprintf(out, size, "%s+0x%X", module, address - base);
}

}  // namespace plat
