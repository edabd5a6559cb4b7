/* The simplest guest: no kernel imports, no data; the entry point returns 0 at once.
 * The linker's entry symbol _start is the C function start. */
int start(void) {
  return 0;
}
