// A mutex, its scoped lock and a condition variable that clang's
// thread-safety analysis understands (platform/ThreadAnnotations.h): state
// guarded by a Mutex is checked at compile time wherever it is touched.
//
// Thin wrappers of std::mutex and std::condition_variable, with the same
// costs and rules (not recursive).

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/ThreadAnnotations.h"

namespace vantu {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  // Tells the analysis that the caller holds the lock where it cannot see it
  // (a callback run under the lock). Checks nothing at run time.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds `mutex` from construction to destruction.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~MutexLock() RELEASE() { mutex_->Unlock(); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mutex_;
};

// Waits for a change of state that a Mutex guards. Every wait is given that
// mutex, held by the caller; it is released while the wait lasts and held
// again when the wait returns. One CondVar is always waited on with the same
// mutex.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Until signalled (or woken spuriously: callers look at their state again).
  void Wait(Mutex* mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
    condition_.wait(lock);
    lock.release();
  }

  // Until signalled or `deadline`; false when the deadline passed.
  template <class Clock, class Duration>
  bool WaitUntil(Mutex* mutex, const std::chrono::time_point<Clock, Duration>& deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
    const bool signalled = condition_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return signalled;
  }

  // Until `done()` holds, which is called with the mutex held. The analysis
  // does not follow the lock into a lambda: one that reads guarded state
  // starts with the mutex's AssertHeld().
  template <class Predicate>
  void Wait(Mutex* mutex, Predicate done) REQUIRES(mutex) {
    while (!done()) Wait(mutex);
  }

  // Until `done()` holds or `deadline` passes; what `done()` gives at the end.
  template <class Clock, class Duration, class Predicate>
  bool WaitUntil(Mutex* mutex, const std::chrono::time_point<Clock, Duration>& deadline, Predicate done)
      REQUIRES(mutex) {
    while (!done()) {
      if (!WaitUntil(mutex, deadline)) return done();
    }
    return true;
  }

  void Signal() { condition_.notify_one(); }
  void SignalAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace vantu
