/* A few frames with vblanks, then more than 3 s of vblanks without any. */
#define FRAMES_VBLANK 1
#define FRAMES_COUNT 10
#define FRAMES_STALL_VBLANKS 200
#include "frames.h"
