#pragma once
// Short waits for another thread, spent on this processor. A thread that sleeps on a condition
// and is woken may wait for a processor as long as a short hand-off takes, and far longer on a
// virtual machine; where the other thread answers within microseconds, watching for its answer
// costs less. The wait is bounded, gives the processor up now and then (should the other
// thread share it), and is not made at all where the process has one processor.
#include <chrono>
#include <mutex>

namespace gif2bmp {

// Whether spinning can pay: the process may run on more than one processor.
bool SpinningPays();

// A processor's hint that the thread waits in a loop.
void SpinPause();
// Lets another thread that is ready to run have this processor.
void YieldProcessor();

// Waits until ready() or for about limit; answers ready(). Answers at once (ready()) where
// spinning does not pay.
template <class TReady>
bool SpinUntil(TReady ready, std::chrono::microseconds limit) {
  if (ready()) return true;
  if (!SpinningPays()) return false;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (unsigned i = 1;; ++i) {
    SpinPause();
    if (ready()) return true;
    if (i % 64 != 0) continue;
    if (std::chrono::steady_clock::now() > until) return false;
    YieldProcessor();
  }
}

// Takes a mutex that another thread holds for a moment only, spinning a little before it sleeps.
void LockSpinning(std::unique_lock<std::mutex>& lock);

}  // namespace gif2bmp
