// Synchronisation on Linux.
#include <pthread.h>

#include <new>

#include "platform/platform.h"

namespace plat {

// Builds a pthread mutex in place inside the Lock's own storage_ bytes, which the other methods
// reach through AsMutex, so no separate allocation is made.
static_assert(sizeof(pthread_mutex_t) <= 48, "Lock storage too small");

static pthread_mutex_t* AsMutex(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}

Lock::Lock() {
  // Default attributes: a thread that enters again while holding the lock blocks itself.
  pthread_mutex_init(new (storage_) pthread_mutex_t, nullptr);
}
Lock::~Lock() {
  pthread_mutex_destroy(AsMutex(storage_));
}
void Lock::Enter() {
  pthread_mutex_lock(AsMutex(storage_));
}
bool Lock::TryEnter() {
  return pthread_mutex_trylock(AsMutex(storage_)) == 0;
}
void Lock::Leave() {
  pthread_mutex_unlock(AsMutex(storage_));
}

}  // namespace plat
