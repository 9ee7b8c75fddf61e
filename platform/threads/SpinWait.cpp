/*
 * Spins briefly before blocking, and only when the affinity mask holds more than one processor.
 */
#include "platform/threads/SpinWait.h"

#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace gif2bmp {

bool SpinningPays() {
  // Worked out once, on the first call; later affinity changes go unnoticed.
  static const bool pays = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
  }();
  return pays;
}

void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

void YieldProcessor() { sched_yield(); }

void LockSpinning(std::unique_lock<std::mutex>& lock) {
  if (SpinningPays())
    for (int i = 0; i < 4096; ++i) {
      if (lock.try_lock()) return;
      SpinPause();
    }
  // Reached after 4096 failed tries, or at once where spinning does not pay.
  lock.lock();
}

}  // namespace gif2bmp
