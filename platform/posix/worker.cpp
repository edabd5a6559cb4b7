// Background worker threads on Linux.
#include "platform/worker.h"

#include <pthread.h>

#include <new>

namespace plat {

// Runs a routine on a thread of its own: StartWorker allocates the record, RunWorker calls the
// routine from it, and JoinWorker waits for the end and frees it.
struct Worker {
  pthread_t thread;
  WorkerRoutine routine;
  void* context;
};

static void* RunWorker(void* argument) {
  Worker* worker = static_cast<Worker*>(argument);
  worker->routine(worker->context);
  return nullptr;
}

Worker* StartWorker(WorkerRoutine routine, void* context) {
  Worker* worker = new (std::nothrow) Worker{};
  if (!worker) return nullptr;
  worker->routine = routine;
  worker->context = context;
  // Routine and context are stored first, because the new thread may read them immediately.
  if (pthread_create(&worker->thread, nullptr, RunWorker, worker) != 0) {
    delete worker;
    return nullptr;
  }
  return worker;
}

void JoinWorker(Worker* worker) {
  if (!worker) return;
  pthread_join(worker->thread, nullptr);
  delete worker;
}

}  // namespace plat
