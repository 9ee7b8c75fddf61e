// Threads: suspended start, cooperative suspension, terminate, free-on-terminate, fatal exceptions,
// the main-thread queue and its wake hook, events on a manual clock, the wrapping clock, the
// re-entrant list and the message queue.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/core/Exceptions.h"
#include "platform/threads/Clock.h"
#include "platform/threads/Event.h"
#include "platform/threads/Messages.h"
#include "platform/threads/RunAside.h"
#include "platform/threads/Thread.h"
#include "platform/threads/ThreadList.h"
#include "support/NiceValue.h"
#include "support/Watchdog.h"

namespace gif2bmp {

namespace {

using namespace std::chrono_literals;

// Real-time bound of every wait in these tests: long enough never to fire on a loaded machine,
// short enough that a broken hand-off fails the test instead of hanging the run.
constexpr auto kGuard = 5s;
// How long a check waits to see that something does NOT happen. It cannot fail a correct
// implementation; it only needs to be long enough to usually catch a broken one.
constexpr uint32_t kStillMs = 5;

// A thread whose body is a function; it reports its destruction.
class TLambdaThread : public TThread {
 public:
  TLambdaThread(bool createSuspended, std::function<void(TLambdaThread&)> body)
      : TThread(createSuspended), Body_(std::move(body)) {}
  ~TLambdaThread() override {
    if (OnDestroy) OnDestroy();
  }
  using TThread::CheckSuspended;
  using TThread::Synchronize;
  void SetReturnValue(int value) { ReturnValue = value; }

  std::function<void()> OnDestroy;

 protected:
  void Execute() override { Body_(*this); }

 private:
  std::function<void(TLambdaThread&)> Body_;
};

// Serves the main-thread queue until done() holds; false when the guard expired first.
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    CheckSynchronize(1);
  }
  return true;
}

// Spins (yielding) until done() holds, for threads other than the main one; false on the guard.
bool SpinUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Resets what the tests change of the process-wide state.
class Threads : public testing::Test {
 protected:
  void TearDown() override {
    SetTimeSource(nullptr);
    SetWakeMainThread({});
    SetMessageHandler({});
    TMessage drained;
    while (PeekMessage(drained, true)) {
    }
  }
  TWatchdog Watchdog_;
};

// ---- thread lifecycle

using ThreadLifecycle = Threads;

TEST_F(ThreadLifecycle, CreatedSuspendedRunsOnlyAfterResume) {
  std::atomic<bool> ran{false};
  std::thread::id bodyThread;
  auto thread = std::make_unique<TLambdaThread>(true, [&](TLambdaThread& self) {
    bodyThread = std::this_thread::get_id();
    EXPECT_EQ(self.ThreadID(), bodyThread);
    ran = true;
    self.SetReturnValue(7);
  });
  thread->AfterConstruction();  // keeps a thread created suspended suspended
  EXPECT_TRUE(thread->Suspended());
  EXPECT_EQ(thread->ThreadID(), std::thread::id());  // no OS thread yet, so nothing can run
  EXPECT_FALSE(ran);

  thread->Resume();
  EXPECT_EQ(thread->WaitFor(), 7);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(thread->Finished());
  EXPECT_FALSE(thread->Suspended());
  EXPECT_EQ(thread->ThreadID(), bodyThread);
  EXPECT_NE(bodyThread, MainThreadID());
  EXPECT_EQ(MainThreadID(), std::this_thread::get_id());
}

TEST_F(ThreadLifecycle, CreateStartsThreadNotCreatedSuspended) {
  std::atomic<bool> ran{false};
  std::unique_ptr<TLambdaThread> thread(
      TThread::Create<TLambdaThread>(false, [&](TLambdaThread&) { ran = true; }));
  thread->WaitFor();
  EXPECT_TRUE(ran);
}

TEST_F(ThreadLifecycle, TerminateEndsPollingBodyAndSkipsBodyNotYetStarted) {
  TEvent started;
  auto polling = std::make_unique<TLambdaThread>(true, [&](TLambdaThread& self) {
    started.SetEvent();
    while (!self.Terminated()) Sleep(1);
  });
  polling->Resume();
  ASSERT_EQ(started.WaitFor(5000), wrSignaled);
  EXPECT_FALSE(polling->Terminated());
  polling->Terminate();
  polling->WaitFor();
  EXPECT_TRUE(polling->Terminated());

  // Terminated before it started: the body never runs, but the thread still ends normally and
  // runs OnTerminate.
  std::atomic<bool> ran{false};
  bool terminateRan = false;
  auto early = std::make_unique<TLambdaThread>(true, [&](TLambdaThread&) { ran = true; });
  early->OnTerminate = [&](TObject*) { terminateRan = true; };
  early->Terminate();
  early->Resume();
  early->WaitFor();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(terminateRan);
}

TEST_F(ThreadLifecycle, PriorityIsStored) {
  auto thread = std::make_unique<TLambdaThread>(true, [](TLambdaThread&) {});
  EXPECT_EQ(thread->Priority(), tpNormal);
  thread->SetPriority(tpIdle);
  EXPECT_EQ(thread->Priority(), tpIdle);
  EXPECT_EQ(static_cast<int>(tpNormal), 3);  // the painter's "level 3 (normal)"
}

// ---- priority: the nice value of the OS thread

struct PriorityCase {
  const char* Name;
  TThreadPriority AtStart;
  TThreadPriority WhileRunning;
};

// How far each priority moves the nice value the thread started with, tpIdle first.
constexpr int kNiceOffset[] = {19, 10, 5, 0, -5, -10, -15};

// Lowering a priority is always allowed; raising it (also back to normal) needs privilege, and
// without it the thread keeps its value.
const PriorityCase kPriorityCases[] = {
    {"NormalThenLowest", tpNormal, tpLowest},
    {"LowestThenLower", tpLowest, tpLower},
    {"IdleThenNormal", tpIdle, tpNormal},
    {"LowerThenIdle", tpLower, tpIdle},
    {"HigherThenNormal", tpHigher, tpNormal},
    {"HighestThenIdle", tpHighest, tpIdle},
    {"TimeCriticalThenLowest", tpTimeCritical, tpLowest},
};

class ThreadPriority : public Threads, public testing::WithParamInterface<PriorityCase> {};

TEST_P(ThreadPriority, IsTheThreadsNiceValueFromItsStartAndAtOnceWhileItRuns) {
  const PriorityCase& row = GetParam();
  const int base = CurrentThreadNice();  // what a thread started from here inherits
  TEvent started, proceed;
  std::atomic<int> bodyId{0};
  auto thread = std::make_unique<TLambdaThread>(true, [&](TLambdaThread&) {
    bodyId = static_cast<int>(gettid());
    started.SetEvent();
    proceed.WaitFor(INFINITE);
  });
  thread->SetPriority(row.AtStart);
  EXPECT_EQ(thread->SystemThreadID(), 0);
  thread->Resume();
  ASSERT_EQ(started.WaitFor(5000), wrSignaled);
  const int id = bodyId;
  EXPECT_EQ(thread->SystemThreadID(), id);
  const int atStart = NiceAfterAsking(base, base, kNiceOffset[row.AtStart]);
  EXPECT_EQ(NiceOf(id), atStart);
  thread->SetPriority(row.WhileRunning);
  EXPECT_EQ(thread->Priority(), row.WhileRunning);
  EXPECT_EQ(NiceOf(id), NiceAfterAsking(base, atStart, kNiceOffset[row.WhileRunning]));
  proceed.SetEvent();
  thread->WaitFor();
  EXPECT_EQ(thread->SystemThreadID(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, ThreadPriority, testing::ValuesIn(kPriorityCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ThreadLifecycle, EscapedExceptionIsKeptAndThreadStillEndsCleanly) {
  std::atomic<bool> terminateRan{false};
  auto thread = std::make_unique<TLambdaThread>(
      true, [](TLambdaThread&) { throw EConvertError("frame step failed"); });
  thread->OnTerminate = [&](TObject*) { terminateRan = true; };
  thread->Resume();
  thread->WaitFor();
  EXPECT_TRUE(terminateRan);
  ASSERT_TRUE(thread->FatalException());
  try {
    std::rethrow_exception(thread->FatalException());
  } catch (const EConvertError& error) {
    EXPECT_STREQ(error.what(), "frame step failed");
  }
}

TEST_F(ThreadLifecycle, FreeOnTerminateDeletesItselfAfterOnTerminateRanOnMainThread) {
  std::atomic<bool> executed{false}, deleted{false};
  std::thread::id terminateThread;
  bool executedBeforeTerminate = false, deletedBeforeTerminate = true;
  TObject* sender = nullptr;

  auto* thread = new TLambdaThread(true, [&](TLambdaThread&) { executed = true; });
  thread->OnDestroy = [&] { deleted = true; };
  thread->OnTerminate = [&](TObject* s) {
    terminateThread = std::this_thread::get_id();
    executedBeforeTerminate = executed;
    deletedBeforeTerminate = deleted;
    sender = s;
  };
  thread->SetFreeOnTerminate(true);
  TObject* const expectedSender = thread;  // taken now: the pointer dangles once it deleted itself
  EXPECT_THROW(thread->WaitFor(), EThread);
  thread->Resume();

  ASSERT_TRUE(PumpUntil([&] { return deleted.load(); }));
  EXPECT_EQ(terminateThread, std::this_thread::get_id());
  EXPECT_TRUE(executedBeforeTerminate);
  EXPECT_FALSE(deletedBeforeTerminate);
  EXPECT_EQ(sender, expectedSender);
}

// ---- cooperative suspension

using ThreadSuspend = Threads;

TEST_F(ThreadSuspend, BlocksAtNextCheckPointUntilEveryResume) {
  TEvent reached, proceed, passed;
  auto thread = std::make_unique<TLambdaThread>(true, [&](TLambdaThread& self) {
    reached.SetEvent();
    proceed.WaitFor(5000);
    self.CheckSuspended();
    passed.SetEvent();
  });
  thread->Resume();
  ASSERT_EQ(reached.WaitFor(5000), wrSignaled);

  // Suspend only counts; the thread runs on to its check point and stops there.
  thread->Suspend();
  thread->Suspend();
  EXPECT_TRUE(thread->Suspended());
  proceed.SetEvent();
  EXPECT_EQ(passed.WaitFor(kStillMs), wrTimeout);

  thread->Resume();  // one suspension still holds it
  EXPECT_TRUE(thread->Suspended());
  EXPECT_EQ(passed.WaitFor(kStillMs), wrTimeout);

  thread->Resume();
  EXPECT_EQ(passed.WaitFor(5000), wrSignaled);
  thread->WaitFor();
  thread->Resume();  // finished: nothing to do
  thread->Suspend();
  EXPECT_FALSE(thread->Suspended());
}

TEST_F(ThreadSuspend, SuspendOnItselfBlocksAtOnce) {
  TEvent passed;
  auto thread = std::make_unique<TLambdaThread>(true, [&](TLambdaThread& self) {
    self.Suspend();
    passed.SetEvent();
  });
  thread->Resume();
  ASSERT_TRUE(SpinUntil([&] { return thread->Suspended(); }));
  EXPECT_EQ(passed.WaitFor(kStillMs), wrTimeout);
  thread->Resume();
  EXPECT_EQ(passed.WaitFor(5000), wrSignaled);
  thread->WaitFor();
}

// A step that suspends its own caller (what a frame handler does) holds the thread after
// Synchronize returns; one that suspends and resumes it again changes nothing.
TEST_F(ThreadSuspend, SynchronizeIsACheckPointAfterItsStep) {
  struct Row {
    const char* Name;
    bool ResumeInStep;
  } rows[] = {{"suspended in step", false}, {"suspended and resumed in step", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TEvent passed;
    std::atomic<bool> stepRan{false};
    auto thread = std::make_unique<TLambdaThread>(true, [&](TLambdaThread& self) {
      self.Synchronize([&] {
        self.Suspend();
        if (row.ResumeInStep) self.Resume();
        stepRan = true;
      });
      passed.SetEvent();
    });
    thread->Resume();
    ASSERT_TRUE(PumpUntil([&] { return stepRan.load(); }));
    if (!row.ResumeInStep) {
      EXPECT_EQ(passed.WaitFor(kStillMs), wrTimeout);
      thread->Resume();
    }
    EXPECT_EQ(passed.WaitFor(5000), wrSignaled);
    thread->WaitFor();
  }
}

// ---- the main-thread queue

using SyncQueue = Threads;

TEST_F(SyncQueue, StepRunsOnMainThreadWhileCallerWaits) {
  std::thread::id stepThread;
  int valueSeenByCaller = 0;
  int value = 0;
  auto thread = std::make_unique<TLambdaThread>(true, [&](TLambdaThread& self) {
    self.Synchronize([&] {
      stepThread = std::this_thread::get_id();
      value = 42;
    });
    valueSeenByCaller = value;  // written on the main thread; Synchronize returned after it
  });
  EXPECT_FALSE(CheckSynchronize());
  thread->Resume();
  ASSERT_TRUE(PumpUntil([&] { return stepThread != std::thread::id(); }));
  thread->WaitFor();
  EXPECT_EQ(stepThread, std::this_thread::get_id());
  EXPECT_EQ(valueSeenByCaller, 42);
  EXPECT_FALSE(CheckSynchronize());
}

TEST_F(SyncQueue, StepExceptionIsRaisedOnCallingThread) {
  std::string caught;
  bool afterStep = false;
  auto thread = std::make_unique<TLambdaThread>(true, [&](TLambdaThread& self) {
    try {
      self.Synchronize([] { throw EInvalidGraphic("handler failed"); });
      afterStep = true;
    } catch (const EInvalidGraphic& error) {
      caught = error.what();
    }
  });
  thread->Resume();
  thread->WaitFor();  // serves the queue: the step runs in here
  EXPECT_EQ(caught, "handler failed");
  EXPECT_FALSE(afterStep);
  EXPECT_FALSE(thread->FatalException());
}

TEST_F(SyncQueue, MainThreadRunsStepDirectlyAndAloneServesQueue) {
  bool ran = false;
  TThread::Synchronize(nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(CheckSynchronize());
  EXPECT_THROW(TThread::Synchronize(nullptr, [] { throw EAbort(""); }), EAbort);

  bool threwOnWorker = false;
  std::jthread worker([&] {
    try {
      CheckSynchronize();
    } catch (const EThread&) {
      threwOnWorker = true;
    }
  });
  worker.join();
  EXPECT_TRUE(threwOnWorker);
}

TEST_F(SyncQueue, WakeHookCalledWhenStepOrMessageIsQueued) {
  TEvent woken;
  std::atomic<int> wakes{0};
  SetWakeMainThread([&] {
    ++wakes;
    woken.SetEvent();
  });
  std::atomic<bool> stepRan{false};
  std::jthread worker([&] { TThread::Synchronize(nullptr, [&] { stepRan = true; }); });

  // An event loop blocked elsewhere learns of the step only through the hook.
  ASSERT_EQ(woken.WaitFor(5000), wrSignaled);
  EXPECT_FALSE(stepRan);
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_TRUE(stepRan);
  worker.join();
  EXPECT_EQ(wakes, 1);

  PostMessage(WM_USER);
  PostQuitMessage(0);
  EXPECT_EQ(wakes, 3);
  SetWakeMainThread({});
  PostMessage(WM_USER);
  EXPECT_EQ(wakes, 3);
}

// The owner of a hook (an event loop) is destroyed right after it removes the hook: a call of
// the hook that a worker started just before must have ended by then.
TEST_F(SyncQueue, RemovingTheWakeHookWaitsForACallInProgress) {
  std::atomic<bool> inHook{false};
  TEvent entered;
  SetWakeMainThread([&] {
    inHook = true;
    entered.SetEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    inHook = false;
  });
  std::jthread worker([] { PostMessage(WM_USER); });
  ASSERT_EQ(entered.WaitFor(5000), wrSignaled);
  SetWakeMainThread({});
  EXPECT_FALSE(inHook);
  worker.join();
}

TEST_F(SyncQueue, CheckSynchronizeWaitsOnTimeSource) {
  TManualTimeSource clock(1000);
  SetTimeSource(&clock);

  // Nothing arrives: the wait ends when the clock passes the timeout, not before.
  std::atomic<bool> returned{false};
  std::jthread advancer([&] {
    ASSERT_TRUE(clock.WaitForWaiters(1, kGuard));
    clock.Advance(49);
    ASSERT_TRUE(clock.WaitForWaiters(1, kGuard));
    EXPECT_FALSE(returned);
    clock.Advance(1);
  });
  EXPECT_FALSE(CheckSynchronize(50));
  returned = true;
  advancer.join();
  EXPECT_EQ(clock.Now(), 1050u);

  // A step arriving ends the wait; the clock never moves, so nothing else could have.
  std::atomic<bool> stepRan{false};
  std::jthread worker([&] {
    ASSERT_TRUE(clock.WaitForWaiters(1, kGuard));
    TThread::Synchronize(nullptr, [&] { stepRan = true; });
  });
  EXPECT_TRUE(CheckSynchronize(50));
  EXPECT_TRUE(stepRan);
  worker.join();
}

// ---- events

using EventWait = Threads;

TEST_F(EventWait, ImmediateStates) {
  struct Row {
    const char* Name;
    bool ManualReset, Initial, SetBeforeWait;
    TWaitResult First, Second;
  } rows[] = {
      {"auto, clear", false, false, false, wrTimeout, wrTimeout},
      {"auto, created signalled", false, true, false, wrSignaled, wrTimeout},
      {"auto, signal kept until a wait", false, false, true, wrSignaled, wrTimeout},
      {"manual, created signalled", true, true, false, wrSignaled, wrSignaled},
      {"manual, set", true, false, true, wrSignaled, wrSignaled},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TEvent event(row.ManualReset, row.Initial);
    if (row.SetBeforeWait) event.SetEvent();
    EXPECT_EQ(event.WaitFor(0), row.First);
    EXPECT_EQ(event.WaitFor(0), row.Second);
    event.ResetEvent();
    EXPECT_EQ(event.WaitFor(0), wrTimeout);
  }
}

// Starts near the top of the counter, so the deadline lies past the wrap.
TEST_F(EventWait, TimesOutExactlyWhenManualClockPassesDeadline) {
  TManualTimeSource clock(0xFFFFFFC0u);
  SetTimeSource(&clock);
  TEvent event;
  std::atomic<int> result{-1};
  uint32_t returnedAt = 0;
  std::jthread waiter([&] {
    result = event.WaitFor(100);
    returnedAt = clock.Now();
  });
  ASSERT_TRUE(clock.WaitForWaiters(1, kGuard));
  clock.Advance(60);
  clock.Advance(39);
  ASSERT_TRUE(clock.WaitForWaiters(1, kGuard));  // saw 99 ms and waits on
  EXPECT_EQ(result, -1);
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(result, wrTimeout);
  EXPECT_EQ(returnedAt, 0xFFFFFFC0u + 100u);
}

TEST_F(EventWait, SignalEndsWaitBeforeDeadline) {
  TManualTimeSource clock;
  SetTimeSource(&clock);
  TEvent event;
  std::atomic<int> result{-1};
  std::jthread waiter([&] { result = event.WaitFor(INFINITE); });
  ASSERT_TRUE(clock.WaitForWaiters(1, kGuard));
  clock.Advance(0xFFFFFFF0u);  // INFINITE never expires
  ASSERT_TRUE(clock.WaitForWaiters(1, kGuard));
  event.SetEvent();
  waiter.join();
  EXPECT_EQ(result, wrSignaled);
  EXPECT_EQ(event.WaitFor(0), wrTimeout);  // the wait consumed the signal
}

TEST_F(EventWait, AutoResetReleasesOneWaiterManualResetAll) {
  struct Row {
    const char* Name;
    bool ManualReset;
    int WantSignaled;
  } rows[] = {{"auto reset", false, 1}, {"manual reset", true, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TManualTimeSource clock;
    SetTimeSource(&clock);
    TEvent event(row.ManualReset);
    std::atomic<int> signaled{0}, timedOut{0};
    auto wait = [&] { (event.WaitFor(1000) == wrSignaled ? signaled : timedOut)++; };
    std::jthread first(wait), second(wait);
    ASSERT_TRUE(clock.WaitForWaiters(2, kGuard));
    event.SetEvent();
    ASSERT_TRUE(SpinUntil([&] { return signaled.load() == row.WantSignaled; }));
    clock.Advance(1000);  // ends any wait the signal did not release
    first.join();
    second.join();
    EXPECT_EQ(signaled, row.WantSignaled);
    EXPECT_EQ(timedOut, 2 - row.WantSignaled);
    SetTimeSource(nullptr);
  }
}

// ---- clock

using ClockTime = Threads;

TEST_F(ClockTime, TimeDiffAcrossWrap) {
  struct Row {
    uint32_t Later, Earlier;
    int32_t Want;
  } rows[] = {
      {10, 3, 7},          {3, 10, -7},          {5, 0xFFFFFFFBu, 10},
      {0, 0xFFFFFFFFu, 1}, {0xFFFFFFFFu, 0, -1}, {0x7FFFFFFFu, 0, 0x7FFFFFFF},
  };
  for (const Row& row : rows)
    EXPECT_EQ(TimeDiff(row.Later, row.Earlier), row.Want) << row.Later << " - " << row.Earlier;
}

TEST_F(ClockTime, TimeSourceIsInjectableAndSleepFollowsIt) {
  TManualTimeSource clock(0xFFFFFFF0u);
  EXPECT_EQ(SetTimeSource(&clock), nullptr);
  EXPECT_EQ(TimeGetTime(), 0xFFFFFFF0u);
  clock.Advance(0x20);
  EXPECT_EQ(TimeGetTime(), 0x10u);

  std::atomic<bool> slept{false};
  std::jthread sleeper([&] {
    Sleep(0);  // only yields, even on a clock that stands still
    Sleep(30);
    slept = true;
  });
  ASSERT_TRUE(clock.WaitForWaiters(1, kGuard));
  clock.Advance(29);
  ASSERT_TRUE(clock.WaitForWaiters(1, kGuard));
  EXPECT_FALSE(slept);
  clock.Advance(1);
  sleeper.join();
  EXPECT_TRUE(slept);

  EXPECT_EQ(SetTimeSource(nullptr), &clock);
  const uint32_t before = TimeGetTime();
  Sleep(2);
  EXPECT_GE(TimeDiff(TimeGetTime(), before), 2);
}

// ---- re-entrant list

using ThreadListLock = Threads;

TEST_F(ThreadListLock, HolderMayReenterOthersWait) {
  TThreadList<int*> list;
  int a = 0, b = 0;
  list.Add(&a);
  list.Add(&a);  // duplicates are ignored
  list.Add(&b);
  EXPECT_EQ(list.Count(), 2u);

  TEvent added;
  std::jthread other;
  {
    TThreadList<int*>::TLock lock(list);
    // What a termination callback does while the main thread holds the lock.
    list.Remove(&a);
    EXPECT_EQ(lock.Items(), std::vector<int*>{&b});
    other = std::jthread([&] {
      list.Add(&a);
      added.SetEvent();
    });
    EXPECT_EQ(added.WaitFor(kStillMs), wrTimeout);
  }
  EXPECT_EQ(added.WaitFor(5000), wrSignaled);
  other.join();
  std::vector<int*>& items = list.LockList();
  EXPECT_EQ(items, (std::vector<int*>{&b, &a}));
  list.UnlockList();
}

// ---- message queue

using MessageQueue = Threads;

TEST_F(MessageQueue, PostedMessagesInOrderThenQuit) {
  TMessage msg;
  EXPECT_FALSE(PeekMessage(msg, true));
  PostQuitMessage(3);
  PostMessage(WM_USER, 1, 2);
  std::jthread poster([] { PostMessage(WM_USER + 1, -1, 0); });
  poster.join();

  ASSERT_TRUE(PeekMessage(msg, false));  // a peek without remove leaves it
  ASSERT_TRUE(PeekMessage(msg, true));
  EXPECT_EQ(msg.Msg, WM_USER);
  EXPECT_EQ(msg.WParam, 1);
  EXPECT_EQ(msg.LParam, 2);
  ASSERT_TRUE(PeekMessage(msg, true));
  EXPECT_EQ(msg.Msg, WM_USER + 1);
  EXPECT_EQ(msg.WParam, -1);
  // The quit request comes last, whenever it was made, and stays until removed.
  for (bool remove : {false, true}) {
    ASSERT_TRUE(PeekMessage(msg, remove));
    EXPECT_EQ(msg.Msg, WM_QUIT);
    EXPECT_EQ(msg.WParam, 3);
  }
  EXPECT_FALSE(PeekMessage(msg, true));
}

TEST_F(MessageQueue, DispatchCallsBackendHandler) {
  EXPECT_EQ(DispatchMessage(TMessage{WM_USER, 0, 0}), 0);
  std::vector<uint32_t> seen;
  SetMessageHandler([&](const TMessage& msg) {
    seen.push_back(msg.Msg);
    return msg.WParam * 2;
  });
  EXPECT_EQ(DispatchMessage(TMessage{WM_USER, 21, 0}), 42);
  EXPECT_FALSE(TranslateMessage(TMessage{WM_USER, 0, 0}));
  EXPECT_EQ(seen, std::vector<uint32_t>{WM_USER});
}

}  // namespace

// ---- work aside

TEST(ThreadRunAside, GivesTheResultOrTheExceptionOfTheWorkOnAnotherThread) {
  const std::thread::id asking = std::this_thread::get_id();
  std::future<std::thread::id> where = RunAside([] { return std::this_thread::get_id(); });
  EXPECT_NE(where.get(), asking);
  std::future<int> failing = RunAside([]() -> int { throw std::runtime_error("no"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

}  // namespace gif2bmp
