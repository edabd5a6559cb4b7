// Calls of the game's code from the core: a guest thread's start code on its Xbox stack, and DPC,
// interrupt and synchronisation routines on the calling thread's own stack.
#pragma once

#include <cstdint>

// core/exec/guest_call.cpp. Pushes args[count - 1] .. args[0] on the Xbox stack at stack_pointer
// (or, when it is 0, on the current stack) and calls routine. Returns the routine's EAX.
extern "C" uint32_t OrvCallGuest(uint32_t routine, uint32_t count, const uint32_t* args,
                                 uint32_t stack_pointer) __asm__("orv_call_guest");

// A routine of the game on the calling thread's own stack.
inline uint32_t OrvCallRoutine(uint32_t routine, uint32_t count, const uint32_t* args) {
  return OrvCallGuest(routine, count, args, 0);
}
