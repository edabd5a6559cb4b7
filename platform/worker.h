// Background worker threads for long jobs of the launcher (import, downloads).
#pragma once

namespace plat {

struct Worker;  // a running or finished worker, owned by the caller until JoinWorker

using WorkerRoutine = void (*)(void* context);

// Starts routine(context) on a new thread. Returns nullptr when the thread cannot be created.
Worker* StartWorker(WorkerRoutine routine, void* context);
// Waits for the worker to end and releases it.
void JoinWorker(Worker* worker);

}  // namespace plat
