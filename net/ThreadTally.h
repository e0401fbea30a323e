#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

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
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }

  // On the counted thread, first: marks it as one of the owner's.
  void Enter() const { current_ = this; }

  // On the counted thread, last (or on the starting thread, for a thread
  // that could not be started).
  void Leave() {
    current_ = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    done_.notify_all();
  }

  // Returns when every counted thread but the calling one has left (every
  // one, called on a thread that is not counted): what a counted thread may
  // wait for without waiting for itself.
  void WaitForOthers() {
    const size_t self = InCountedThread() ? 1 : 0;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this, self] { return running_ <= self; });
  }

  // Whether the calling thread is one of the counted threads.
  bool InCountedThread() const { return current_ == this; }

 private:
  static inline thread_local const ThreadTally* current_ = nullptr;

  std::mutex mutex_;
  std::condition_variable done_;
  size_t running_ = 0;  // guarded by mutex_
};

}  // namespace vantu
