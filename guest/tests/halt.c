/* HLT, which no emulation skips: the run stops with a crash report. */
int start(void) {
  __asm__ volatile("hlt");
  return 0;
}
