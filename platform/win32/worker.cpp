// Background worker threads on Windows.
#include "platform/worker.h"

#include <windows.h>

#include <new>

namespace plat {

// Runs a routine on its own thread, using one heap block to carry the routine and context in and
// keep the handle for JoinWorker.
struct Worker {
  HANDLE thread;
  WorkerRoutine routine;
  void* context;
};

static DWORD WINAPI RunWorker(LPVOID argument) {
  Worker* worker = static_cast<Worker*>(argument);
  worker->routine(worker->context);
  return 0;
}

Worker* StartWorker(WorkerRoutine routine, void* context) {
  Worker* worker = new (std::nothrow) Worker{};
  if (!worker) return nullptr;
  worker->routine = routine;
  worker->context = context;
  // The fields above must be set first: the thread may run before this call returns.
  worker->thread = CreateThread(nullptr, 0, RunWorker, worker, 0, nullptr);
  if (!worker->thread) {
    delete worker;
    return nullptr;
  }
  return worker;
}

void JoinWorker(Worker* worker) {
  if (!worker) return;
  WaitForSingleObject(worker->thread, INFINITE);
  CloseHandle(worker->thread);
  delete worker;
}

}  // namespace plat
