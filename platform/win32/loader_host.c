/* The loader's host functions on Windows: kernel32 only, no runtime library. */
#include <windows.h>

#include "loader/loader_host.h"

/* Occupies the game's addresses; nothing reads it. Uninitialised ("b"), writable, executable. */
__asm__(
    ".section .xbox,\"bwx\"\n"
    ".globl _orv_xbox_range\n"
    "_orv_xbox_range:\n"
    ".space 0x1332100\n"
    ".text\n");
extern char orv_xbox_range[];

static wchar_t g_path[kLoaderPathCapacity];
static HMODULE g_core;

unsigned loader_host_own_path(void) {
  return GetModuleFileNameW(0, g_path, kLoaderPathCapacity);
}

/* The write is volatile, so the compiler cannot drop it and the reference to the section remains. */
void loader_host_touch_reservation(void) {
  *(volatile char*)orv_xbox_range = 0;
}

/* Steps back to just after the last backslash: for C:\a\b.exe the length is 10 and the result 5,
   which keeps "C:\a\". Without a backslash the result is 0. */
unsigned loader_host_folder_prefix(unsigned length) {
  unsigned i = length;
  while (i > 0 && g_path[i - 1] != L'\\') --i;
  return i;
}

/* Overwrites the program's file name in g_path, so loader_host_own_path must run first. The buffer
   needs room for 12 more characters and the terminator after the prefix. */
int loader_host_load_core(unsigned prefix) {
  g_path[prefix] = 0;
  lstrcatW(g_path, L"orv-core.dll");
  g_core = LoadLibraryW(g_path);
  return g_core != 0;
}

OrvMain loader_host_find_main(void) {
  return (OrvMain)(void (*)(void))GetProcAddress(g_core, "orv_main");
}

void loader_host_fail(const char* message) {
  DWORD size = 0, written = 0;
  while (message[size]) ++size;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, size, &written, 0);
  ExitProcess(1);
}

void loader_host_exit(int code) {
  ExitProcess((UINT)code);
}

void loader_entry(void) {
  loader_main();
}
