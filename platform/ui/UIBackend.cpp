#include "platform/ui/UIBackend.h"

#include <atomic>

namespace {
// Read by RequestRepaint callers on any thread; set by the program before controls exist.
std::atomic<TUIBackend*> currentBackend{nullptr};
}  // namespace

TUIBackend* UIBackend() { return currentBackend.load(); }
void SetUIBackend(TUIBackend* backend) { currentBackend.store(backend); }
