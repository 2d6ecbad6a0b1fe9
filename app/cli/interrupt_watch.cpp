/*
 * Turns Ctrl-C into a stop request and a press count that the waiting code polls. The handler
 * touches only lock-free atomics, as a signal handler must.
 */
#include "app/cli/interrupt_watch.h"

namespace cli {
namespace {

// One watch at a time: commands run one after the other in a process.
std::atomic<std::atomic<bool>*> g_stopFlag{nullptr};
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void StopOnInterrupt(int) {
  g_interrupts.fetch_add(1);
  if (std::atomic<bool>* stop = g_stopFlag.load()) stop->store(true);
}

}  // namespace

InterruptWatch::InterruptWatch(std::atomic<bool>& stop) {
  // Counter and flag are set before the handler is installed, so the first signal finds both
  // ready.
  g_interrupts = 0;
  g_stopFlag = &stop;
  const auto previous = std::signal(SIGINT, StopOnInterrupt);
  previous_ = previous == SIG_ERR ? SIG_DFL : previous;
  installed_ = true;
}

int InterruptWatch::Presses() const { return g_interrupts.load(); }

void InterruptWatch::Restore() {
  if (!installed_) return;
  std::signal(SIGINT, previous_);
  g_stopFlag = nullptr;
  installed_ = false;
}

}  // namespace cli
