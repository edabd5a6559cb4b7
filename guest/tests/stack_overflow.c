/* Recurses until the Xbox stack runs out: the run must end with a crash report, not silently. */
static int Deeper(volatile char* previous) {
  volatile char frame[4096];
  frame[0] = previous ? previous[0] + 1 : 0;
  if (previous == (volatile char*)1) return 0; /* never: keeps the compiler from warning */
  return Deeper(frame) + frame[100];
}

int start(void) { return Deeper(0); }
