// Signals and thread set-up that the Linux backend's files share.
#pragma once

#include <ucontext.h>

namespace plat {

// The signal that suspends a thread (thread.cpp); the fault handlers block it while they run and
// during a single step.
int SuspensionSignal();

// Called last by every signal handler of the layer, with the registers it returns to: makes the
// return land on glibc's gs selector with this thread's base (see thread.cpp).
void LeaveSignalHandler(greg_t* regs);

}  // namespace plat
