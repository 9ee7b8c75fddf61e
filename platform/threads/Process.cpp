/*
 * Wraps Linux calls for thread affinity, terminal checks and program replacement; the functions
 * share no state.
 */
#include "platform/threads/Process.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace gif2bmp {

void KeepApartFromCaller(std::thread& thread) {
  const int here = sched_getcpu();
  cpu_set_t all;
  CPU_ZERO(&all);
  if (here < 0 || sched_getaffinity(0, sizeof all, &all) != 0) return;
  cpu_set_t others = all;
  // With processors 0 to 3 allowed and the caller on 2, this leaves 0, 1 and 3; with only 2
  // allowed the set is empty and the thread's affinity stays as it was.
  CPU_CLR(here, &others);
  if (CPU_COUNT(&others) == 0) return;
  pthread_setaffinity_np(thread.native_handle(), sizeof others, &others);
}

bool IsTerminal(TStandardStream stream) {
  switch (stream) {
    case TStandardStream::Input:
      return ::isatty(STDIN_FILENO) != 0;
    case TStandardStream::Output:
      return ::isatty(STDOUT_FILENO) != 0;
    case TStandardStream::Error:
      return ::isatty(STDERR_FILENO) != 0;
  }
  return false;
}

std::string ExecBesideSelf(const char* name, char** argv) {
  std::error_code error;
  // The link names the running executable, so neither PATH nor the working directory affects the
  // lookup.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::string("/proc/self/exe: ") + error.message();
  const std::string path = (self.parent_path() / name).string();
  ::execv(path.c_str(), argv);
  return path + ": " + std::strerror(errno);
}

}  // namespace gif2bmp
