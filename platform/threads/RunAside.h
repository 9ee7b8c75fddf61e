#pragma once
// Work for a second thread, for a result wanted a little later: started on a new thread when one
// can be started, else done on the asking thread when its result is asked for. Either way the
// future's get() gives the result or raises the work's exception.
#include <future>
#include <system_error>
#include <utility>

namespace gif2bmp {

template <class Work>
auto RunAside(Work work) -> std::future<decltype(work())> {
  try {
    return std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    // No thread to be had (a process or thread limit): the work waits for get().
    return std::async(std::launch::deferred, std::move(work));
  }
}

}  // namespace gif2bmp
