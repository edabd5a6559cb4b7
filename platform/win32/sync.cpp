// Synchronisation on Windows.
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace plat {

// Lock builds a critical section inside its own storage_ bytes, which this check keeps large
// enough. The owning thread may enter again, but must call Leave once for each successful Enter or
// TryEnter.
static_assert(sizeof(CRITICAL_SECTION) <= 48, "Lock storage too small");

static CRITICAL_SECTION* AsSection(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

Lock::Lock() {
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}
Lock::~Lock() {
  DeleteCriticalSection(AsSection(storage_));
}
void Lock::Enter() {
  EnterCriticalSection(AsSection(storage_));
}
bool Lock::TryEnter() {
  return TryEnterCriticalSection(AsSection(storage_)) != 0;
}
void Lock::Leave() {
  LeaveCriticalSection(AsSection(storage_));
}

}  // namespace plat
