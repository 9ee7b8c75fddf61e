#include "platform/threads/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <shared_mutex>
#include <system_error>

#include "platform/core/Exceptions.h"
#include "platform/threads/Clock.h"
#include "platform/threads/SpinWait.h"

namespace gif2bmp {

namespace {

// Dynamic initialisation runs on the program's main thread, before main.
std::atomic<std::thread::id> mainThreadId{std::this_thread::get_id()};

// One Synchronize call in flight. It lives on the stack of the thread that waits for it; the
// main thread marks it Done under the queue's mutex and never touches it afterwards.
struct SyncRequest {
  std::function<void()> Step;
  std::exception_ptr Error;
  bool Done = false;
  std::condition_variable DoneCv;
  // Done, for the waiter to watch without the lock; it still takes the lock before it returns.
  std::atomic<bool> DoneSeen{false};
};

// How long a thread that hands a step to the main thread watches for its end before it sleeps:
// the main thread usually takes the step at once, and many steps end within this.
constexpr std::chrono::microseconds kHandOffSpin{200};

struct SyncQueue {
  std::mutex Mutex;
  // The main thread waits here for a step to arrive (CheckSynchronize with a timeout) or for a
  // step or the end of a thread (WaitFor on the main thread).
  std::condition_variable Arrived;
  std::deque<SyncRequest*> Pending;  // not owned
};

// Never destroyed: a thread that frees itself may still be finishing while the program exits.
SyncQueue& Queue() {
  static SyncQueue* queue = new SyncQueue;
  return *queue;
}

// Calls of the hook hold it shared; replacing the hook holds it alone, so that once the old hook
// is replaced no call of it is still running (its owner may be destroyed next).
std::shared_mutex wakeMutex;
std::function<void()> wakeHook;  // guarded by wakeMutex

// How far each priority, tpIdle to tpTimeCritical, moves the nice value the thread started with
// (see SetPriority).
constexpr int kNiceOffset[] = {19, 10, 5, 0, -5, -10, -15};
constexpr int kLeastNice = -20, kMostNice = 19;

// Wakes a main thread that waits in WaitFor for some thread to finish. Locking the queue's mutex
// orders this after the waiter's check of Finished_, so the notification cannot fall in between.
void NotifyThreadEnded() {
  SyncQueue& queue = Queue();
  { std::lock_guard lock(queue.Mutex); }
  queue.Arrived.notify_all();
}

}  // namespace

std::thread::id MainThreadID() { return mainThreadId.load(); }
bool IsMainThread() { return std::this_thread::get_id() == mainThreadId.load(); }
void SetMainThread() { mainThreadId.store(std::this_thread::get_id()); }

void SetWakeMainThread(std::function<void()> wake) {
  std::unique_lock lock(wakeMutex);
  wakeHook = std::move(wake);
}

void WakeMainThread() {
  std::shared_lock lock(wakeMutex);
  if (wakeHook) wakeHook();
}

bool CheckSynchronize(uint32_t timeoutMs) {
  if (!IsMainThread())
    throw EThread("CheckSynchronize called from a thread that is not the main thread");
  SyncQueue& queue = Queue();
  std::deque<SyncRequest*> batch;
  {
    std::unique_lock lock(queue.Mutex);
    if (timeoutMs > 0 && queue.Pending.empty())
      TimeSource().WaitUntil(lock, queue.Arrived, timeoutMs,
                             [&] { return !queue.Pending.empty(); });
    batch.swap(queue.Pending);
  }
  // Steps run without the lock: they may queue, serve or wait for other work themselves.
  for (SyncRequest* request : batch) {
    try {
      request->Step();
    } catch (...) {
      request->Error = std::current_exception();
    }
    std::lock_guard lock(queue.Mutex);
    request->Done = true;
    request->DoneSeen.store(true, std::memory_order_release);
    // Under the lock: once the waiter sees Done it returns and its request is gone.
    request->DoneCv.notify_one();
  }
  return !batch.empty();
}

void TThread::Synchronize(TThread* thread, std::function<void()> step) {
  if (!step) return;
  if (IsMainThread()) {
    step();
    return;
  }
  const bool checkPoint = thread != nullptr && thread->IsCurrentThread();
  if (checkPoint) thread->CheckSuspended();

  SyncQueue& queue = Queue();
  SyncRequest request;
  request.Step = std::move(step);
  {
    std::lock_guard lock(queue.Mutex);
    queue.Pending.push_back(&request);
  }
  queue.Arrived.notify_all();
  WakeMainThread();
  {
    SpinUntil([&] { return request.DoneSeen.load(std::memory_order_acquire); }, kHandOffSpin);
    std::unique_lock lock(queue.Mutex, std::defer_lock);
    LockSpinning(lock);
    request.DoneCv.wait(lock, [&] { return request.Done; });
  }

  if (checkPoint) thread->CheckSuspended();
  if (request.Error) std::rethrow_exception(request.Error);
}

TThread::TThread(bool createSuspended) : CreateSuspended_(createSuspended) {}

TThread::~TThread() {
  std::unique_lock lock(Mutex_);
  if (!Thread_.joinable()) return;  // never started, or a thread freeing itself (detached)
  if (Thread_.get_id() == std::this_thread::get_id()) {
    // Deleted from its own Execute: nothing can join it; let it run off the end.
    Thread_.detach();
    return;
  }
  // Last resort for an owner that did not WaitFor: end the thread and join it.
  Terminated_.store(true);
  SuspendCount_ = 0;
  StateChanged_.notify_all();
  lock.unlock();
  AwaitFinish();
  Thread_.join();
}

void TThread::AfterConstruction() {
  if (!CreateSuspended_) Resume();
}

void TThread::Resume() {
  std::lock_guard lock(Mutex_);
  if (Finished_.load() || SuspendCount_ == 0) return;
  if (--SuspendCount_ > 0) return;
  if (Started_) {
    StateChanged_.notify_all();
    return;
  }
  try {
    // Under Mutex_, so that ThreadID (which the new thread may read at once) sees the id.
    Thread_ = std::thread(&TThread::Run, this);
  } catch (const std::system_error& error) {
    SuspendCount_ = 1;
    throw EThread(FormatMessage("Thread creation error: %s", error.what()));
  }
  Started_ = true;
  ThreadId_ = Thread_.get_id();
}

void TThread::Suspend() {
  std::unique_lock lock(Mutex_);
  if (Finished_.load()) return;
  ++SuspendCount_;
  if (Started_ && ThreadId_ == std::this_thread::get_id())
    StateChanged_.wait(lock, [this] { return SuspendCount_ == 0; });
}

bool TThread::Suspended() const {
  std::lock_guard lock(Mutex_);
  return SuspendCount_ > 0;
}

void TThread::CheckSuspended() {
  std::unique_lock lock(Mutex_);
  StateChanged_.wait(lock, [this] { return SuspendCount_ == 0; });
}

bool TThread::Finished() const { return Finished_.load(); }

std::thread::id TThread::ThreadID() const {
  std::lock_guard lock(Mutex_);
  return ThreadId_;
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lock(Mutex_);
  return FatalException_;
}

int TThread::SystemThreadID() const {
  std::lock_guard lock(Mutex_);
  return SystemThreadId_;
}

void TThread::SetPriority(TThreadPriority priority) {
  std::lock_guard lock(Mutex_);
  Priority_.store(priority);
  if (SystemThreadId_ != 0) ApplyPriority();
}

void TThread::ApplyPriority() {
  const int level = std::clamp(static_cast<int>(Priority_.load()), 0, int{tpTimeCritical});
  const int nice = std::clamp(StartNice_ + kNiceOffset[level], kLeastNice, kMostNice);
  // Refused without privilege when it would raise the priority: the thread keeps its value.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(SystemThreadId_), nice);
}

bool TThread::IsCurrentThread() const {
  std::lock_guard lock(Mutex_);
  return Started_ && ThreadId_ == std::this_thread::get_id();
}

int TThread::WaitFor() {
  if (FreeOnTerminate()) throw EThread("Cannot wait for a thread that frees itself on termination");
  if (IsCurrentThread()) throw EThread("A thread cannot wait for itself");
  AwaitFinish();
  std::lock_guard lock(Mutex_);
  return ReturnValue;
}

void TThread::AwaitFinish() {
  if (IsMainThread()) {
    // The thread may be blocked in Synchronize (its OnTerminate at least goes through the queue),
    // so the main thread serves the queue until the thread has finished.
    SyncQueue& queue = Queue();
    for (;;) {
      {
        std::unique_lock lock(queue.Mutex);
        queue.Arrived.wait(lock, [&] { return !queue.Pending.empty() || Finished_.load(); });
      }
      if (Finished_.load()) return;
      CheckSynchronize();
    }
  }
  std::unique_lock lock(Mutex_);
  StateChanged_.wait(lock, [this] { return Finished_.load(); });
}

void TThread::Run() {
  {
    std::lock_guard lock(Mutex_);
    SystemThreadId_ = static_cast<int>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(SystemThreadId_));
    StartNice_ = nice == -1 && errno != 0 ? 0 : nice;
    if (Priority_.load() != tpNormal) ApplyPriority();
  }
  try {
    if (!Terminated()) Execute();
  } catch (...) {
    std::lock_guard lock(Mutex_);
    FatalException_ = std::current_exception();
  }
  // OnTerminate was assigned before the start (see the header), so reading it here is safe.
  if (OnTerminate) {
    try {
      Synchronize(this, [this] { OnTerminate(this); });
    } catch (...) {
      std::lock_guard lock(Mutex_);
      if (!FatalException_) FatalException_ = std::current_exception();
    }
  }
  // Read before Finished_ is set: from then on a thread that does not free itself may be deleted
  // by its owner at any moment (its destructor joins, so this function may still finish).
  const bool freeSelf = FreeOnTerminate();
  {
    std::lock_guard lock(Mutex_);
    // Once the thread has ended the system may give its id to another one: SetPriority stops
    // using it here.
    SystemThreadId_ = 0;
    Finished_.store(true);
    StateChanged_.notify_all();
  }
  NotifyThreadEnded();
  if (freeSelf) {
    {
      std::lock_guard lock(Mutex_);
      Thread_.detach();
    }
    delete this;
  }
}

}  // namespace gif2bmp
