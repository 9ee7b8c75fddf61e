#pragma once
// The nice value of a thread (Linux), and whether the system lets a thread move it: tests of
// thread priorities hold with and without the privilege to raise a priority (CAP_SYS_NICE).

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace gif2bmp {

// The nice value of the thread with this system id (gettid).
inline int NiceOf(int tid) { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }

inline int CurrentThreadNice() { return NiceOf(static_cast<int>(gettid())); }

// Whether a thread at nice value from may go to the value to: tried on a thread of its own.
inline bool NiceMoveAllowed(int from, int to) {
  bool allowed = false;
  std::thread([&] {
    const auto self = static_cast<id_t>(gettid());
    allowed =
        setpriority(PRIO_PROCESS, self, from) == 0 && setpriority(PRIO_PROCESS, self, to) == 0;
  }).join();
  return allowed;
}

// The nice value a thread at current gets when it is asked for base + offset: that value, kept
// within -20..19, when the system allows the move; otherwise it stays at current.
inline int NiceAfterAsking(int base, int current, int offset) {
  const int wanted = std::clamp(base + offset, -20, 19);
  return NiceMoveAllowed(current, wanted) ? wanted : current;
}

}  // namespace gif2bmp
