#pragma once
// The message queue of the main thread, for code that runs its own loop on it (a painter without a
// thread of its own pumps it while it waits): post, peek, dispatch, and the quit request.

#include <cstdint>
#include <functional>

namespace gif2bmp {

constexpr uint32_t WM_QUIT = 0x0012;
// First number free for the program's own messages.
constexpr uint32_t WM_USER = 0x0400;

struct TMessage {
  uint32_t Msg = 0;
  intptr_t WParam = 0;
  intptr_t LParam = 0;
};

// Queues a message (from any thread) and calls the main-thread wake hook (Thread.h).
void PostMessage(uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);

// Asks the loop to end: once no posted message is left, PeekMessage returns WM_QUIT with exitCode
// in WParam, until a removing PeekMessage takes it. A later request replaces the exit code.
void PostQuitMessage(int exitCode);

// Copies the next message into msg and returns true, or returns false when there is none; with
// remove the message leaves the queue.
bool PeekMessage(TMessage& msg, bool remove);

// No key translation exists here; kept so that a pump reads as usual. Returns false.
inline bool TranslateMessage(const TMessage&) { return false; }

// Hands the message to the handler the UI backend set, on the calling thread; returns its result,
// or 0 without a handler.
intptr_t DispatchMessage(const TMessage& msg);

// Sets the handler of DispatchMessage; an empty function removes it.
void SetMessageHandler(std::function<intptr_t(const TMessage&)> handler);

}  // namespace gif2bmp
