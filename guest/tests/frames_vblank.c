/* Frames with the vblank interrupt enabled. */
#define FRAMES_VBLANK 1
#include "frames.h"
