/* The trap storm for 10 seconds: a soak run outside the normal test suite. */
#define STORM_MS 10000
#include "trap_storm.c"
