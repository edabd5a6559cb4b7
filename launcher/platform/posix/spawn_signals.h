// Children start with every signal deliverable and at its default: the game handles faults and
// suspends its threads with signals, and tar must not inherit what the window thread blocked or
// ignored.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace lplat {

inline void DefaultSignalsForChild(posix_spawnattr_t* attributes) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attributes, &none);
  posix_spawnattr_setsigdefault(attributes, &all);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace lplat
