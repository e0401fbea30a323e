/*
 * Arms, cancels and fires a timer. Each InitWithFuncCallback or Cancel increments generation_
 * under mutex_, and Fire drops any entry whose generation no longer matches. This means only the
 * latest arming ever calls back.
 */
#include "runtime/core/Timer.h"

namespace vantu {

nsresult Timer::InitWithFuncCallback(nsTimerCallbackFunc callback, void* closure, uint32_t delayMs,
                                     uint32_t type) {
  if (callback == nullptr || type > TYPE_REPEATING_PRECISE) return NS_ERROR_INVALID_ARG;
  uint64_t generation;
  {
    MutexLock lock(&mutex_);
    generation = ++generation_;
    callback_ = callback;
    closure_ = closure;
    delayMs_ = delayMs;
    type_ = type;
  }
  target_->Unschedule(this);
  const auto due = EventThread::Clock::now() + std::chrono::milliseconds(delayMs);
  return target_->Schedule(this, generation, due) ? NS_OK : NS_ERROR_NOT_AVAILABLE;
}

nsresult Timer::Cancel() {
  {
    MutexLock lock(&mutex_);
    ++generation_;
    callback_ = nullptr;
  }
  target_->Unschedule(this);
  return NS_OK;
}

void Timer::Fire(uint64_t generation, EventThread::Clock::time_point due) {
  nsTimerCallbackFunc callback;
  void* closure;
  uint32_t type;
  {
    MutexLock lock(&mutex_);
    if (generation != generation_ || callback_ == nullptr) return;
    callback = callback_;
    closure = closure_;
    type = type_;
    if (type == TYPE_ONE_SHOT) callback_ = nullptr;
  }
  // The callback runs without the lock held, so it may call Cancel or InitWithFuncCallback on this
  // same timer.
  callback(this, closure);
  if (type == TYPE_ONE_SHOT) return;

  MutexLock lock(&mutex_);
  // A callback that cancelled or re-armed the timer made a new generation.
  if (generation != generation_) return;
  const auto delay = std::chrono::milliseconds(delayMs_);
  // Slack timers count the delay from now, and precise ones from the previous due time. For
  // example, due at 100 ms with a 50 ms delay gives 150 ms even when firing ran late, but never a
  // time earlier than now.
  auto next = type == TYPE_REPEATING_SLACK ? EventThread::Clock::now() + delay : due + delay;
  if (next < EventThread::Clock::now()) next = EventThread::Clock::now();
  target_->Schedule(this, generation, next);
}

}  // namespace vantu
