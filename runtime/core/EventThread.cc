/*
 * Runs a thread's queue of runnables and timers. Dispatch and Schedule add work from any thread
 * and wake the owner, which drains it through RunOne from WorkerLoop, ProcessNextEvent, RunDue or
 * RunUntil. RunOne runs a due timer before any queued event. The main thread is adopted rather
 * than started, and it may wait through a MainLoopWaiter instead of the condition variable.
 * Shutdown stops intake, lets the worker drain its queue, and joins it while the caller's own
 * events keep running.
 */
#include "runtime/core/EventThread.h"

#include <pthread.h>

#include <system_error>

#include "runtime/core/Timer.h"

namespace vantu {
namespace {

// Set by AdoptMain or WorkerLoop on their own thread, so Current returns the object for the
// calling thread, or null on a thread that has none.
thread_local EventThread* tCurrent = nullptr;

// Runs nothing: dispatched only to wake a thread that waits for events.
class WakeEvent final : public nsIRunnable {
  VANTU_DECL_REFCOUNTING(WakeEvent)

 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<WakeEvent, nsIRunnable, nsIRunnable>(this, iid, result);
  }
  nsresult Run() override { return NS_OK; }

 private:
  ~WakeEvent() = default;
  ThreadSafeRefCount refCount_;
};

}  // namespace

ComPtr<EventThread> EventThread::AdoptMain() {
  ComPtr<EventThread> thread(new EventThread(true));
  thread->id_ = std::this_thread::get_id();
  tCurrent = thread.get();
  return thread;
}

ComPtr<EventThread> EventThread::Start(uint32_t stackSize) {
  ComPtr<EventThread> thread(new EventThread(false));
  EventThread* raw = thread.get();
  // std::thread has no stack size; a pthread attribute would be needed to
  // honour one, and no caller asks for anything but the default.
  (void)stackSize;
  raw->AddRef();  // the running thread's own reference, dropped when it ends
  try {
    raw->thread_ = std::thread([raw] { raw->WorkerLoop(); });
  } catch (const std::system_error&) {
    // No thread (the process is out of threads or memory): a result, not
    // an exception through the caller's interface.
    raw->Release();
    return nullptr;
  }
  return thread;
}

EventThread* EventThread::Current() { return tCurrent; }

EventThread::EventThread(bool isMain) : isMain_(isMain) {}

EventThread::~EventThread() {
  for (nsIRunnable* event : events_) event->Release();
  if (thread_.joinable()) thread_.detach();  // never reached: Shutdown joins
}

bool EventThread::OnThisThread() const { return std::this_thread::get_id() == id_; }

nsresult EventThread::Dispatch(nsIRunnable* event, uint32_t) {
  if (event == nullptr) return NS_ERROR_NULL_POINTER;
  {
    MutexLock lock(&mutex_);
    if (!accepting_) return NS_ERROR_UNEXPECTED;
    // The queue holds its own reference, released after the event runs or when Close drops it.
    event->AddRef();
    events_.push_back(event);
  }
  // Both wake paths are signalled because the owner may be waiting on the condition variable or
  // inside a MainLoopWaiter.
  wake_.SignalAll();
  InterruptWaiter();
  return NS_OK;
}

nsresult EventThread::IsOnCurrentThread(bool* result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = OnThisThread();
  return NS_OK;
}

nsresult EventThread::HasPendingEvents(bool* result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  MutexLock lock(&mutex_);
  *result = !events_.empty();
  return NS_OK;
}

EventThread::Step EventThread::RunOne() {
  // A due timer is taken before any event, and at most one unit of work runs per call.
  if (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
    auto due = timers_.begin();
    const Clock::time_point when = due->first;
    TimerEntry entry = std::move(due->second);
    timers_.erase(due);
    // Callers hold the lock on entry. It is released while the timer or event runs, so the work
    // can dispatch or schedule on this thread, and it is held again on return.
    mutex_.Unlock();
    entry.timer->Fire(entry.generation, when);
    entry.timer.reset();
    mutex_.Lock();
    return Step::kRan;
  }
  if (!events_.empty()) {
    nsIRunnable* event = events_.front();
    events_.pop_front();
    mutex_.Unlock();
    event->Run();
    event->Release();
    mutex_.Lock();
    return Step::kRan;
  }
  // kClosed once intake has stopped and nothing is ready; timers not yet due do not keep the
  // thread open.
  return accepting_ ? Step::kIdle : Step::kClosed;
}

namespace {

// Marks a wait of the thread's own while it lasts.
class WaitDepth {
 public:
  explicit WaitDepth(int* depth) : depth_(depth) { ++*depth_; }
  ~WaitDepth() { --*depth_; }
  WaitDepth(const WaitDepth&) = delete;
  WaitDepth& operator=(const WaitDepth&) = delete;

 private:
  int* depth_;
};

}  // namespace

nsresult EventThread::ProcessNextEvent(bool mayWait, bool* processed) {
  if (!OnThisThread()) return NS_ERROR_UNEXPECTED;
  WaitDepth depth(&waitDepth_);
  MutexLock lock(&mutex_);
  for (;;) {
    const Step step = RunOne();
    if (step == Step::kRan || !mayWait || step == Step::kClosed) {
      if (processed != nullptr) *processed = step == Step::kRan;
      return NS_OK;
    }
    // Waits until the next timer is due, or with no end when none is set, unless a dispatch wakes
    // it first.
    WaitLocked(timers_.empty() ? Never() : timers_.begin()->first);
  }
}

void EventThread::WaitLocked(Clock::time_point until) {
  // The lock is dropped while the waiter blocks, since Dispatch must take it before it can
  // interrupt the waiter.
  if (MainLoopWaiter* waiter = waiter_.load()) {
    mutex_.Unlock();
    waiter->Block(until);
    mutex_.Lock();
  } else {
    wake_.WaitUntil(&mutex_, until);
  }
}

void EventThread::InterruptWaiter() {
  if (MainLoopWaiter* waiter = waiter_.load()) waiter->Interrupt();
}

void EventThread::SetWaiter(MainLoopWaiter* waiter) {
  if (isMain_ && OnThisThread()) waiter_ = waiter;
}

EventThread::Clock::time_point EventThread::NextWork() {
  MutexLock lock(&mutex_);
  if (!events_.empty()) return Clock::time_point::min();
  return timers_.empty() ? Clock::time_point::max() : timers_.begin()->first;
}

bool EventThread::RunDue(int max) {
  if (!OnThisThread()) return false;
  MutexLock lock(&mutex_);
  int ran = 0;
  while (ran < max && RunOne() == Step::kRan) ++ran;
  return ran > 0;
}

bool EventThread::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  WaitDepth depth(&waitDepth_);
  for (;;) {
    if (done()) return true;
    MutexLock lock(&mutex_);
    // Checked under the lock after done() on each round; a deadline already past returns false
    // without running anything.
    if (Clock::now() >= deadline) return false;
    if (RunOne() == Step::kRan) continue;
    // A Wake that came while work was running is consumed here instead of waiting, so done() is
    // checked again at once.
    if (woken_) {
      woken_ = false;
      continue;
    }
    Clock::time_point until = deadline;
    if (!timers_.empty() && timers_.begin()->first < until) until = timers_.begin()->first;
    WaitLocked(until);
    woken_ = false;
  }
}

void EventThread::Wake() {
  {
    MutexLock lock(&mutex_);
    woken_ = true;
  }
  wake_.SignalAll();
  InterruptWaiter();
}

void EventThread::WorkerLoop() {
  tCurrent = this;
  id_ = std::this_thread::get_id();
  {
    MutexLock lock(&mutex_);
    for (;;) {
      const Step step = RunOne();
      if (step == Step::kClosed) break;
      if (step == Step::kRan) continue;
      if (timers_.empty()) {
        wake_.Wait(&mutex_);
      } else {
        wake_.WaitUntil(&mutex_, timers_.begin()->first);
      }
    }
    timers_.clear();
  }
  ComPtr<EventThread> waiter;
  {
    MutexLock lock(&mutex_);
    // Taken under the lock together with setting ended_, so Shutdown's caller is woken once.
    waiter = std::move(shutdownWaiter_);
    ended_ = true;
  }
  endedChanged_.SignalAll();
  if (waiter) waiter->Wake();
  tCurrent = nullptr;
  // Drops the reference Start added for the running thread; this may delete the object.
  Release();
}

nsresult EventThread::Shutdown() {
  // The main thread has no thread of its own to join, and a thread joining itself would never
  // return.
  if (isMain_ || OnThisThread()) return NS_ERROR_UNEXPECTED;
  EventThread* caller = Current();
  {
    MutexLock lock(&mutex_);
    if (!accepting_) return NS_OK;  // shut down already
    accepting_ = false;
    shutdownWaiter_ = caller;
  }
  wake_.SignalAll();
  if (caller != nullptr) {
    // The caller's own events go on while this thread finishes its queue.
    caller->RunUntil([this] { return ended_.load(); }, Never());
  } else {
    MutexLock lock(&mutex_);
    // A caller with no event thread blocks until WorkerLoop signals endedChanged_.
    endedChanged_.Wait(&mutex_, [this] { return ended_.load(); });
  }
  thread_.join();
  return NS_OK;
}

void EventThread::Close() {
  std::deque<nsIRunnable*> dropped;
  std::multimap<Clock::time_point, TimerEntry> disarmed;
  {
    MutexLock lock(&mutex_);
    accepting_ = false;
    // Queued events and timers are swapped out under the lock and released after it is dropped.
    dropped.swap(events_);
    disarmed.swap(timers_);
  }
  for (nsIRunnable* event : dropped) event->Release();
}

bool EventThread::Schedule(Timer* timer, uint64_t generation, Clock::time_point due) {
  {
    MutexLock lock(&mutex_);
    if (!accepting_) return false;
    timers_.emplace(due, TimerEntry{ComPtr<Timer>(timer), generation});
  }
  wake_.SignalAll();
  InterruptWaiter();
  return true;
}

void EventThread::Unschedule(Timer* timer) {
  std::multimap<Clock::time_point, TimerEntry> removed;  // released outside the lock
  MutexLock lock(&mutex_);
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->second.timer.get() == timer) {
      // it++ moves on before the node is extracted, so the loop's iterator stays valid.
      auto node = timers_.extract(it++);
      removed.insert(std::move(node));
    } else {
      ++it;
    }
  }
}

}  // namespace vantu
