#pragma once
// Runs a cleanup when the scope ends, however it ends (return or exception): the one guard used
// instead of a hand-made struct per function.

#include <utility>

namespace gif2bmp {

template <typename F>
class TScopeExit {
 public:
  explicit TScopeExit(F cleanup) : Cleanup_(std::move(cleanup)) {}
  ~TScopeExit() {
    if (Armed_) Cleanup_();
  }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  // The cleanup will not run.
  void Dismiss() { Armed_ = false; }

 private:
  F Cleanup_;
  bool Armed_ = true;
};

// auto guard = ScopeExit([&] { ... });
template <typename F>
[[nodiscard]] TScopeExit<F> ScopeExit(F cleanup) {
  return TScopeExit<F>(std::move(cleanup));
}

}  // namespace gif2bmp
