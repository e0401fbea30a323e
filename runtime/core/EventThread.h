#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "platform/Mutex.h"
#include "runtime/xpcom/ComPtr.h"
#include "runtime/xpcom/SupportsImpl.h"
#include "runtime/xpcom/nsIThread.h"

namespace vantu {

class Timer;

// How the main thread waits while another loop owns it (the window's GLib
// main loop). Block returns when Interrupt was called since the last Block
// began, when the other loop has handled something of its own, or at `until`
// at the latest; a Block may return early for no reason. Interrupt may be
// called from any thread, also when no Block is in progress (the next one
// then returns at once). Block runs on the main thread only.
class MainLoopWaiter {
 public:
  virtual void Block(std::chrono::steady_clock::time_point until) = 0;
  virtual void Interrupt() = 0;

 protected:
  ~MainLoopWaiter() = default;
};

// A thread of the runtime with its event queue and its armed timers. The
// main thread is the thread that started the runtime; the others are
// started by the thread manager and run until they are shut down. Events
// and due timers run one at a time, in order, on the thread itself.
class EventThread final : public nsIThread {
  VANTU_DECL_REFCOUNTING(EventThread)

 public:
  using Clock = std::chrono::steady_clock;
  // A deadline that never comes (far enough ahead for any wait to overflow nothing).
  static Clock::time_point Never() { return Clock::now() + std::chrono::hours(24 * 365); }

  // The calling thread as the runtime's main thread.
  static ComPtr<EventThread> AdoptMain();
  // A new thread, running; null when the system gives no thread.
  static ComPtr<EventThread> Start(uint32_t stackSize);
  // The runtime thread this code runs on; null on any other thread.
  static EventThread* Current();

  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<EventThread, nsIThread, nsIThread, nsIEventTarget>(this, iid, result);
  }
  nsresult Dispatch(nsIRunnable* event, uint32_t flags) override;
  nsresult IsOnCurrentThread(bool* result) override;
  nsresult Shutdown() override;
  nsresult HasPendingEvents(bool* result) override;
  nsresult ProcessNextEvent(bool mayWait, bool* processed) override;

  bool IsMain() const { return isMain_; }
  bool HasEnded() const { return ended_.load(); }

  // On the thread itself: runs events and due timers until `done` holds
  // (looked at after each one and whenever the thread is woken) or
  // `deadline` passes. true when `done` held.
  bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline);
  // Wakes a RunUntil of this thread so that it looks at `done` again.
  void Wake();

  // The main thread under another loop: from now on its waits are that
  // loop's (`waiter` null: its own again). The waiter must outlive the
  // runtime's threads. REQUIRES: on the main thread, before other threads
  // hand it events.
  void SetWaiter(MainLoopWaiter* waiter);
  // When this thread next has something to run: Clock::time_point::min()
  // for an event queued now, the earliest armed timer's due time, or
  // Clock::time_point::max() when nothing is queued or armed.
  Clock::time_point NextWork();
  // On the thread itself: runs what is due now, at most `max` events and
  // timers, so that the loop that called it gets its turn. true when it ran
  // anything.
  bool RunDue(int max);
  // On the thread itself: whether a RunUntil or a waiting ProcessNextEvent
  // is in progress. That wait runs the thread's events itself; the other
  // loop leaves them to it.
  bool InRuntimeWait() const { return waitDepth_ > 0; }

  // The main thread at the runtime's end: takes no more events and drops
  // what is still queued or armed.
  void Close();

  // Timers: arms `timer` for `due` under `generation` (an entry whose
  // generation is no longer the timer's is dropped when due), or removes
  // every entry of `timer`.
  bool Schedule(Timer* timer, uint64_t generation, Clock::time_point due);
  void Unschedule(Timer* timer);

 private:
  struct TimerEntry {
    ComPtr<Timer> timer;
    uint64_t generation;
  };
  enum class Step { kRan, kIdle, kClosed };

  explicit EventThread(bool isMain);
  ~EventThread();

  // Runs one due timer or queued event, releasing mutex_ while it runs.
  // kIdle when there is nothing to run now.
  Step RunOne() REQUIRES(mutex_);
  void WorkerLoop();
  bool OnThisThread() const;
  // Waits for a wake-up or `until`, on the main thread through its waiter
  // when it has one; mutex_ is released meanwhile.
  void WaitLocked(Clock::time_point until) REQUIRES(mutex_);
  void InterruptWaiter();

  ThreadSafeRefCount refCount_;
  const bool isMain_;
  Mutex mutex_;
  CondVar wake_;
  std::deque<nsIRunnable*> events_ GUARDED_BY(mutex_);
  std::multimap<Clock::time_point, TimerEntry> timers_ GUARDED_BY(mutex_);
  bool accepting_ GUARDED_BY(mutex_) = true;
  bool woken_ GUARDED_BY(mutex_) = false;
  // Whom to wake when this thread has ended (the thread shutting it down).
  ComPtr<EventThread> shutdownWaiter_ GUARDED_BY(mutex_);
  std::atomic<bool> ended_{false};
  CondVar endedChanged_;
  std::thread thread_;
  std::atomic<std::thread::id> id_{};
  std::atomic<MainLoopWaiter*> waiter_{nullptr};
  int waitDepth_ = 0;  // the thread's own
};

}  // namespace vantu
