/* A few frames with vblanks, then 4 s without any. */
#define FRAMES_VBLANK 1
#define FRAMES_COUNT 10
#define FRAMES_STALL_MS 4000
#include "frames.h"
