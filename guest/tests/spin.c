/* A guest that computes forever without calling the kernel: the run's limits must end it. */
int start(void) {
  volatile unsigned long counter = 0;
  for (;;) ++counter;
}
