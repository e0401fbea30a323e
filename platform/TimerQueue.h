#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace vantu {

// A queue of timers whose callbacks run on one worker thread owned by the
// queue. A timer first fires after its due time and then every period (a
// period of zero makes it fire once). Callbacks of one queue never overlap;
// a periodic timer whose callback outlasts its period fires again as soon as
// the callback returns.
//
// Thread rules: every operation may be called from any thread, including
// from inside a callback of this queue, except the destructor (see below).
//
// Waiting rule of DeleteTimer: called from any thread other than the
// queue's worker, it returns only after a callback of that timer that is in
// progress has returned, so that the caller may then destroy what the
// callback uses. Called from inside a callback of this queue (the worker
// thread) it never waits: the only callback that can be in progress is the
// caller itself, and it ends when the caller returns. A callback may thus
// delete its own timer, create other timers and change any timer.
class TimerQueue {
 public:
  using Millis = std::chrono::milliseconds;
  using Callback = std::function<void()>;
  // Names a timer of one queue; never 0 for a created timer.
  using TimerId = std::uint64_t;
  static constexpr TimerId kNoTimer = 0;

  // Starts the worker thread; empty when no thread can be started.
  static std::unique_ptr<TimerQueue> Create();

  // Deletes every timer, waits for the callback in progress and ends the
  // worker. REQUIRES: not called from inside a callback of this queue; when
  // it is nonetheless, the worker is left to end on its own after that
  // callback returns instead of deadlocking.
  ~TimerQueue();

  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Arms a new timer; a negative due time counts as zero. Returns kNoTimer
  // when the callback is empty or the queue is shutting down.
  TimerId CreateTimer(Callback callback, Millis due, Millis period);

  // Re-arms the timer to fire after `due` and then every `period` from now
  // on. Inside the timer's own callback this replaces the next firing the
  // queue had planned. False when the timer does not exist.
  bool ChangeTimer(TimerId id, Millis due, Millis period);

  // Removes the timer so that it fires no more, and waits for its callback
  // in progress by the waiting rule above. False when the timer did not
  // exist (the wait still takes place, so a timer that deleted itself from
  // its own callback is waited for as well).
  bool DeleteTimer(TimerId id);

  // True when called on this queue's worker thread (inside a callback).
  bool InCallbackThread() const;

 private:
  struct State;

  explicit TimerQueue(std::shared_ptr<State> state);
  static void RunWorker(const std::shared_ptr<State>& state);

  // Shared with the worker, which keeps it alive should the queue be
  // destroyed from inside one of its own callbacks.
  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace vantu
