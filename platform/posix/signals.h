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

// Abandons the mutexes the calling thread still owns and wakes their waiters (wait.cpp). A thread
// of the layer calls it as it ends, before it counts as ended, so that a wait for its end is never
// satisfied while it still holds one (as on Windows).
void AbandonOwnedMutexes();

}  // namespace plat
