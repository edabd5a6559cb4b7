/*
 * Runs one long-lived thread behind a single-slot mailbox. StartRenderThread fills the shared
 * Mailbox, lets the thread call the start function and waits for its status. After that
 * PostRenderWork puts a function and its argument in the slot, and the thread's loop takes them
 * out and calls them.
 */
#include "core/gl/render_thread.h"

#include <atomic>

#include "core/runtime/profiler.h"
#include "platform/thread.h"

namespace orv {
namespace {

struct Mailbox {
  plat::Event* work_event;
  plat::Event* done_event;
  std::atomic<RenderWork> work{nullptr};
  std::atomic<uint32_t> argument{0};
  int (*start)(void* window);
  void* window;
  int start_status;
};
Mailbox g_mailbox;

uint32_t RenderThreadBody(void*) {
  Mailbox& m = g_mailbox;
  m.start_status = m.start(m.window);
  const bool ok = m.start_status == 0;
  m.done_event->Set();
  if (!ok) return 1;
  for (;;) {
    m.work_event->Wait();
    // Taking the item also empties the slot, so a wake-up that finds nothing runs nothing.
    RenderWork work = m.work.exchange(nullptr);
    if (work != nullptr) work(m.argument.load());
    m.done_event->Set();
  }
}

}  // namespace

bool StartRenderThread(int (*start)(void* window), void* window, int* status) {
  Mailbox& m = g_mailbox;
  m.work_event = new plat::Event(false, false);
  m.done_event = new plat::Event(false, false);
  m.start = start;
  m.window = window;
  uint32_t error = 0;
  plat::Thread* thread =
      plat::CreateSuspendedThread(RenderThreadBody, nullptr, kRenderThreadStack, &error);
  if (thread == nullptr) return false;
  // Processor 0 stays with the game's threads when there are others to run on.
  const uint32_t mask = plat::ProcessAffinityMask();
  // With mask 0xF the thread gets 0xE; with mask 1 its affinity is left alone.
  if ((mask & ~1u) != 0 && mask != 1u) plat::SetThreadAffinity(thread, mask & ~1u);
  RegisterProfiledThread(thread, "render");
  plat::ResumeThread(thread);
  m.done_event->Wait();
  *status = m.start_status;
  return true;
}

void PostRenderWork(RenderWork work, uint32_t argument) {
  // Stored before the work pointer, so a thread that sees the new item also sees its argument.
  g_mailbox.argument.store(argument);
  g_mailbox.work.store(work);
  g_mailbox.work_event->Set();
}

}  // namespace orv
