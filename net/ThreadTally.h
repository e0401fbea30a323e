#pragma once

#include <cstddef>

#include "platform/Mutex.h"

namespace vantu {

// Counts the threads of one owner that are still running, so that the owner
// can wait for all of them to end without joining each (they run detached),
// and tells whether the calling thread is one of them.
//
// A counted thread calls Enter first and Leave as the last thing it does
// with the tally; it holds the tally by shared_ptr, so the tally outlives
// the owner's wait.
class ThreadTally {
 public:
  // Counts a thread that is about to start, on the starting thread: a wait
  // that begins after this waits for it too.
  void Add() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    ++running_;
  }

  // On the counted thread, first: marks it as one of the owner's.
  void Enter() const { current_ = this; }

  // On the counted thread, last (or on the starting thread, for a thread
  // that could not be started).
  void Leave() EXCLUDES(mutex_) {
    current_ = nullptr;
    MutexLock lock(&mutex_);
    --running_;
    done_.SignalAll();
  }

  // Returns when every counted thread but the calling one has left (every
  // one, called on a thread that is not counted): what a counted thread may
  // wait for without waiting for itself.
  void WaitForOthers() EXCLUDES(mutex_) {
    const size_t self = InCountedThread() ? 1 : 0;
    MutexLock lock(&mutex_);
    done_.Wait(&mutex_, [this, self] {
      mutex_.AssertHeld();
      return running_ <= self;
    });
  }

  // Whether the calling thread is one of the counted threads.
  bool InCountedThread() const { return current_ == this; }

 private:
  static inline thread_local const ThreadTally* current_ = nullptr;

  Mutex mutex_;
  CondVar done_;  // running_ went down
  size_t running_ GUARDED_BY(mutex_) = 0;
};

}  // namespace vantu
