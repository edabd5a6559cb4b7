/* The loader's host functions on Linux. */
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include "loader/loader_host.h"

/* Occupies the game's addresses; nothing reads it. NOBITS, writable, executable; the build places
   it right after the loader's code page (see loader/CMakeLists.txt). */
__asm__(
    ".section .xbox,\"awx\",@nobits\n"
    ".globl orv_xbox_range\n"
    "orv_xbox_range:\n"
    ".zero " ORV_XBOX_SIZE
    "\n"
    ".text\n");
extern char orv_xbox_range[];

static char g_path[4096];
static void* g_core;

unsigned loader_host_own_path(void) {
  ssize_t n = readlink("/proc/self/exe", g_path, sizeof g_path - 32);
  if (n < 0) n = 0;
  g_path[n] = 0;
  return (unsigned)n;
}

void loader_host_touch_reservation(void) {
  *(volatile char*)orv_xbox_range = 0;
}

unsigned loader_host_folder_prefix(unsigned length) {
  unsigned i = length;
  while (i > 0 && g_path[i - 1] != '/') --i;
  return i;
}

int loader_host_load_core(unsigned prefix) {
  g_path[prefix] = 0;
  strcat(g_path, ORV_CORE_NAME);
  g_core = dlopen(g_path, RTLD_NOW | RTLD_GLOBAL);
  return g_core != 0;
}

OrvMain loader_host_find_main(void) {
  OrvMain found;
  void* symbol = dlsym(g_core, "orv_main");
  memcpy(&found, &symbol, sizeof found);
  return found;
}

void loader_host_fail(const char* message) {
  size_t size = strlen(message);
  while (size > 0) {
    ssize_t n = write(2, message, size);
    if (n <= 0) break;
    message += n;
    size -= (size_t)n;
  }
  _exit(1);
}

void loader_host_exit(int code) {
  _exit(code);
}

int main(void) {
  loader_main();
}
