/* Frames without vblanks: the game never enables them. */
#include "frames.h"
