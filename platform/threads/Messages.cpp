/*
 * Holds posted messages in a deque and the quit request apart from it as a flag and a code, so
 * that quitting is reported only once the deque is empty.
 */
#include "platform/threads/Messages.h"

#include <deque>
#include <mutex>

#include "platform/threads/Thread.h"

namespace gif2bmp {

namespace {

std::mutex queueMutex;
std::deque<TMessage> posted;  // guarded by queueMutex
bool quitPending = false;     // guarded by queueMutex
int quitCode = 0;             // guarded by queueMutex

std::mutex handlerMutex;
std::function<intptr_t(const TMessage&)> messageHandler;  // guarded by handlerMutex

}  // namespace

void PostMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard lock(queueMutex);
    posted.push_back(TMessage{msg, wParam, lParam});
  }
  // The lock is already released, so a wake hook may peek at the queue without deadlocking.
  WakeMainThread();
}

void PostQuitMessage(int exitCode) {
  {
    std::lock_guard lock(queueMutex);
    quitPending = true;
    quitCode = exitCode;
  }
  WakeMainThread();
}

bool PeekMessage(TMessage& msg, bool remove) {
  std::lock_guard lock(queueMutex);
  if (!posted.empty()) {
    msg = posted.front();
    if (remove) posted.pop_front();
    return true;
  }
  if (quitPending) {
    // After one post and PostQuitMessage(3), removing peeks give the message, then WM_QUIT with
    // WParam 3, then false.
    msg = TMessage{WM_QUIT, quitCode, 0};
    if (remove) quitPending = false;
    return true;
  }
  return false;
}

intptr_t DispatchMessage(const TMessage& msg) {
  std::function<intptr_t(const TMessage&)> handler;
  {
    std::lock_guard lock(handlerMutex);
    // Copied so that the handler runs unlocked and may replace itself.
    handler = messageHandler;
  }
  return handler ? handler(msg) : 0;
}

void SetMessageHandler(std::function<intptr_t(const TMessage&)> handler) {
  std::lock_guard lock(handlerMutex);
  messageHandler = std::move(handler);
}

}  // namespace gif2bmp
