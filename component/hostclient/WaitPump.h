#pragma once

#include <chrono>
#include <functional>

#include "platform/Mutex.h"

namespace vantu {

// How the host client waits for an answer on its caller's thread. A wait
// ends the moment `done` holds or `max` has passed, never later and never in
// fixed steps. The runtime's main thread keeps running its pending events
// while it waits (the user interface must not freeze); other threads simply
// sleep. Whoever changes what a waiter may be waiting for calls Notify
// afterwards, from any thread.
class WaitPump {
 public:
  virtual ~WaitPump() = default;
  // true when `done` held before `max` passed.
  virtual bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds max) = 0;
  virtual void Notify() = 0;
};

// The wait of a thread without events to run: a condition variable.
class SleepingWaitPump : public WaitPump {
 public:
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds max) override {
    MutexLock lock(&mutex_);
    return changed_.WaitUntil(&mutex_, std::chrono::steady_clock::now() + max, done);
  }
  void Notify() override {
    // Taking the lock orders the change before the waiter's next look at it.
    { MutexLock lock(&mutex_); }
    changed_.SignalAll();
  }

 private:
  Mutex mutex_;
  CondVar changed_;
};

}  // namespace vantu
