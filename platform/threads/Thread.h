#pragma once
// TThread over std::thread (cooperative suspend, terminate request, free-on-terminate, priority)
// and the main-thread queue: Synchronize hands a step to the main thread, which serves the queue.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/core/Persistent.h"

namespace gif2bmp {

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A thread whose body is Execute. The OS thread is created by the Resume that brings the suspend
// count to 0, so a thread created suspended has no OS thread until then.
//
// Suspension is cooperative: Suspend only raises the suspend count, and the thread blocks at its
// next check point until the count is back to 0. Check points are CheckSuspended (the body calls it
// where pausing is safe), Synchronize called by the thread itself (before the step is queued and
// after it has run), and Suspend called by the thread on itself (blocks at once).
//
// Lifetime: a thread that frees itself (FreeOnTerminate) deletes itself on its own thread once its
// OnTerminate has run on the main thread; nobody else may delete it or WaitFor it. Any other
// thread is deleted by its owner after WaitFor (or when it was never started). Deleting a running
// thread terminates, resumes and joins it as a last resort, but by then the derived part is gone,
// so Execute must not be running code of the derived class.
class TThread : public TObject {
 public:
  // With createSuspended false the thread starts in AfterConstruction (Create does both): starting
  // in this constructor would let Execute run on an object whose derived part is not built yet.
  explicit TThread(bool createSuspended);
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Constructs T (derived from TThread) and starts it unless it was created suspended.
  template <class T, class... Args>
  static T* Create(Args&&... args) {
    T* thread = new T(std::forward<Args>(args)...);
    thread->AfterConstruction();
    return thread;
  }
  // Starts a thread constructed with createSuspended false. Called once, after construction.
  void AfterConstruction();

  // Lowers the suspend count; at 0 a thread never started starts and a blocked one continues.
  // Does nothing when the count is already 0 or the thread has finished.
  void Resume();
  // Raises the suspend count (see check points above). Does nothing once the thread has finished.
  void Suspend();
  bool Suspended() const;

  // Asks Execute to end: sets the flag it polls. Does not wake or resume the thread.
  void Terminate() { Terminated_.store(true); }
  bool Terminated() const { return Terminated_.load(); }

  // Blocks until the thread has finished (Execute returned and OnTerminate ran) and returns
  // ReturnValue. On the main thread it serves the main-thread queue meanwhile, since the thread may
  // need it to finish. Raises EThread for a thread that frees itself or when the thread waits for
  // itself. A thread that was never started is waited for until another thread resumes it.
  int WaitFor();
  bool Finished() const;

  // The priority of the OS thread, given to it when it starts and at once while it runs. On
  // Linux it is the thread's nice value, moved from the one the thread started with (inherited
  // from the thread that started it, normally 0) by
  //   tpIdle +19, tpLowest +10, tpLower +5, tpNormal 0, tpHigher -5, tpHighest -10,
  //   tpTimeCritical -15
  // and kept within -20..19. A lower nice value than the thread has needs privilege
  // (CAP_SYS_NICE, or RLIMIT_NICE): where the system refuses, the thread keeps the value it has,
  // silently. So without privilege a priority above the starting one is not given, and a thread
  // once lowered does not come back to tpNormal. Priority() is the one last asked for.
  TThreadPriority Priority() const { return Priority_.load(); }
  void SetPriority(TThreadPriority priority);

  bool FreeOnTerminate() const { return FreeOnTerminate_.load(); }
  void SetFreeOnTerminate(bool value) { FreeOnTerminate_.store(value); }

  // The OS thread's id; a default id before the thread started.
  std::thread::id ThreadID() const;
  // The system's id of the thread (Linux: gettid) while it runs; 0 before it starts and once it
  // has finished.
  int SystemThreadID() const;

  // The exception that escaped Execute (or OnTerminate), or null. Read it after the thread
  // finished.
  std::exception_ptr FatalException() const;

  // Run on the main thread, with this thread as sender, after Execute returned. Assign it before
  // the thread starts: the thread reads it when it ends. The same type as TNotifyEvent.
  std::function<void(TObject* sender)> OnTerminate;

  // Runs step on the main thread and returns when it has run; an exception the step raised is
  // raised again here. On the main thread the step runs at once. thread may be null; when it is
  // the calling thread, the call is a suspension check point.
  static void Synchronize(TThread* thread, std::function<void()> step);

  std::string ClassName() const override { return "TThread"; }

 protected:
  virtual void Execute() = 0;

  // The body's suspension check point: blocks while the suspend count is above 0. Only meaningful
  // on this thread.
  void CheckSuspended();

  void Synchronize(std::function<void()> step) { Synchronize(this, std::move(step)); }

  // What WaitFor returns; written by Execute.
  int ReturnValue = 0;

 private:
  void Run();
  // Blocks until Finished_; on the main thread it serves the queue meanwhile.
  void AwaitFinish();
  bool IsCurrentThread() const;
  // Gives the OS thread the nice value of Priority_. Mutex_ held, the thread running.
  void ApplyPriority();

  const bool CreateSuspended_;
  std::atomic<bool> Terminated_{false};
  std::atomic<bool> FreeOnTerminate_{false};
  std::atomic<TThreadPriority> Priority_{tpNormal};
  // Read by the main thread while it serves the queue in WaitFor, so it is atomic as well as
  // written under Mutex_.
  std::atomic<bool> Finished_{false};

  mutable std::mutex Mutex_;              // guards the fields below
  std::condition_variable StateChanged_;  // resumed, finished
  int SuspendCount_ = 1;  // 1 until started: a thread that has not started is suspended
  bool Started_ = false;
  std::thread Thread_;
  std::thread::id ThreadId_;
  int SystemThreadId_ = 0;  // set only while Run runs, when it surely denotes this thread
  int StartNice_ = 0;       // the nice value the thread started with
  std::exception_ptr FatalException_;
};

// The main thread: the thread that initialised the library (the program's main), or the one that
// called SetMainThread last. Tests and UI backends mark theirs.
std::thread::id MainThreadID();
bool IsMainThread();
void SetMainThread();

// Serves the main-thread queue: runs every step that threads have queued with Synchronize, on the
// calling thread, which must be the main thread (EThread otherwise). When none is pending, waits
// up to timeoutMs on the time source for one to arrive. Returns whether any step ran.
bool CheckSynchronize(uint32_t timeoutMs = 0);

// Sets the hook called whenever a step (or a message) is queued for the main thread, so that an
// event loop blocked elsewhere wakes and calls CheckSynchronize. Called on the queuing thread,
// possibly from several threads at once, outside the locks of the queues; an empty function
// removes it. Once this returns, no call of the hook it replaced is still running.
void SetWakeMainThread(std::function<void()> wake);
// Calls the wake hook, when one is set.
void WakeMainThread();

}  // namespace gif2bmp
