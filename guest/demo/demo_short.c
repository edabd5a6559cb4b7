/* The demo cut to 30 frames for the tests, which look at its start (the worker thread, the first
 * frames, the calls it makes) and should not wait for a software-drawn scene of 300 frames. */
#define DEMO_FRAMES 30u
#include "demo.c"
