/* What the loader needs from the system: its own path, the core library and a way out.
   Implemented once per target in platform/; the loader links no runtime library on Windows. */
#ifndef ORV_LOADER_HOST_H
#define ORV_LOADER_HOST_H

/* Capacity of the path buffer in characters, terminator included. */
#define kLoaderPathCapacity 260

typedef int (*OrvMain)(void);

/* Fills the host's path buffer with the program's own full path; returns its length. */
unsigned loader_host_own_path(void);
/* Writes a zero byte to the first byte of the reserved range so that it is part of the image. */
void loader_host_touch_reservation(void);
/* Length of the folder prefix of the path: up to and including the last separator, 0 if none. */
unsigned loader_host_folder_prefix(unsigned length);
/* Cuts the path after the prefix, appends the core library's name and loads it. 0 on failure. */
int loader_host_load_core(unsigned prefix);
/* The core's orv_main, or 0 when it is not exported. */
OrvMain loader_host_find_main(void);
/* Writes the message unchanged to standard error and ends the process with exit code 1. */
void loader_host_fail(const char* message) __attribute__((noreturn));
void loader_host_exit(int code) __attribute__((noreturn));

/* The loader's whole logic; the host's entry routine calls it. */
void loader_main(void) __attribute__((noreturn));

#endif
