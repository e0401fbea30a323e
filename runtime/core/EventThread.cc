#include "runtime/core/EventThread.h"

#include <pthread.h>

#include <system_error>

#include "runtime/core/Timer.h"

namespace vantu {
namespace {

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
    std::lock_guard<std::mutex> lock(mutex_);
    if (!accepting_) return NS_ERROR_UNEXPECTED;
    event->AddRef();
    events_.push_back(event);
  }
  wake_.notify_all();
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
  std::lock_guard<std::mutex> lock(mutex_);
  *result = !events_.empty();
  return NS_OK;
}

EventThread::Step EventThread::RunOne(std::unique_lock<std::mutex>& lock) {
  if (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
    auto due = timers_.begin();
    const Clock::time_point when = due->first;
    TimerEntry entry = std::move(due->second);
    timers_.erase(due);
    lock.unlock();
    entry.timer->Fire(entry.generation, when);
    entry.timer.reset();
    lock.lock();
    return Step::kRan;
  }
  if (!events_.empty()) {
    nsIRunnable* event = events_.front();
    events_.pop_front();
    lock.unlock();
    event->Run();
    event->Release();
    lock.lock();
    return Step::kRan;
  }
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
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const Step step = RunOne(lock);
    if (step == Step::kRan || !mayWait || step == Step::kClosed) {
      if (processed != nullptr) *processed = step == Step::kRan;
      return NS_OK;
    }
    WaitLocked(lock, timers_.empty() ? Never() : timers_.begin()->first);
  }
}

void EventThread::WaitLocked(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
  if (MainLoopWaiter* waiter = waiter_.load()) {
    lock.unlock();
    waiter->Block(until);
    lock.lock();
  } else {
    wake_.wait_until(lock, until);
  }
}

void EventThread::InterruptWaiter() {
  if (MainLoopWaiter* waiter = waiter_.load()) waiter->Interrupt();
}

void EventThread::SetWaiter(MainLoopWaiter* waiter) {
  if (isMain_ && OnThisThread()) waiter_ = waiter;
}

EventThread::Clock::time_point EventThread::NextWork() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!events_.empty()) return Clock::time_point::min();
  return timers_.empty() ? Clock::time_point::max() : timers_.begin()->first;
}

bool EventThread::RunDue(int max) {
  if (!OnThisThread()) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  int ran = 0;
  while (ran < max && RunOne(lock) == Step::kRan) ++ran;
  return ran > 0;
}

bool EventThread::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  WaitDepth depth(&waitDepth_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (Clock::now() >= deadline) return false;
    if (RunOne(lock) == Step::kRan) continue;
    if (woken_) {
      woken_ = false;
      continue;
    }
    Clock::time_point until = deadline;
    if (!timers_.empty() && timers_.begin()->first < until) until = timers_.begin()->first;
    WaitLocked(lock, until);
    woken_ = false;
  }
}

void EventThread::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
  InterruptWaiter();
}

void EventThread::WorkerLoop() {
  tCurrent = this;
  id_ = std::this_thread::get_id();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const Step step = RunOne(lock);
      if (step == Step::kClosed) break;
      if (step == Step::kRan) continue;
      if (timers_.empty()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, timers_.begin()->first);
      }
    }
    timers_.clear();
  }
  ComPtr<EventThread> waiter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiter = std::move(shutdownWaiter_);
    ended_ = true;
  }
  endedChanged_.notify_all();
  if (waiter) waiter->Wake();
  tCurrent = nullptr;
  Release();
}

nsresult EventThread::Shutdown() {
  if (isMain_ || OnThisThread()) return NS_ERROR_UNEXPECTED;
  EventThread* caller = Current();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!accepting_) return NS_OK;  // shut down already
    accepting_ = false;
    shutdownWaiter_ = caller;
  }
  wake_.notify_all();
  if (caller != nullptr) {
    // The caller's own events go on while this thread finishes its queue.
    caller->RunUntil([this] { return ended_.load(); }, Never());
  } else {
    std::unique_lock<std::mutex> lock(mutex_);
    endedChanged_.wait(lock, [this] { return ended_.load(); });
  }
  thread_.join();
  return NS_OK;
}

void EventThread::Close() {
  std::deque<nsIRunnable*> dropped;
  std::multimap<Clock::time_point, TimerEntry> disarmed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
    dropped.swap(events_);
    disarmed.swap(timers_);
  }
  for (nsIRunnable* event : dropped) event->Release();
}

bool EventThread::Schedule(Timer* timer, uint64_t generation, Clock::time_point due) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!accepting_) return false;
    timers_.emplace(due, TimerEntry{ComPtr<Timer>(timer), generation});
  }
  wake_.notify_all();
  InterruptWaiter();
  return true;
}

void EventThread::Unschedule(Timer* timer) {
  std::multimap<Clock::time_point, TimerEntry> removed;  // released outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->second.timer.get() == timer) {
      auto node = timers_.extract(it++);
      removed.insert(std::move(node));
    } else {
      ++it;
    }
  }
}

}  // namespace vantu
