/* The producer and consumer guest with a million handoffs, for the benchmark. */
#define HANDOFFS 1000000
#include "producer_consumer.c"
