// Signals that the Linux backend's files share.
#pragma once

namespace plat {

// The signal that suspends a thread (thread.cpp); the fault handlers block it during a single step.
int SuspensionSignal();

}  // namespace plat
