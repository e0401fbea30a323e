#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadStarter.h"

namespace vantu {

// Worker threads that share one queue of tasks: each task runs on whichever
// worker is free (the host's request workers). Tasks may be posted at any
// time from any thread; they only run while the pool is started, in the
// order posted when one worker runs them.
//
// Start and Stop are called by one owner thread at a time, never from a
// worker of the same pool.
class WorkerPool {
 public:
  WorkerPool() = default;
  // Stops the pool. Tasks posted to a pool that was never started again are
  // dropped unrun.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `threads` workers (at least one) through `starter`. False when
  // it started none (the pool then stays stopped); fewer than asked, when it
  // refused some, still run every task. REQUIRES: stopped.
  bool Start(size_t threads, ThreadStarter& starter = ThreadStarter::System());

  // Lets every task already queued or running run to its end (and those
  // they post), then joins the workers. Returns at once when stopped.
  // REQUIRES: !InPoolThread().
  void Stop() EXCLUDES(mutex_);

  // Queues `task` behind the tasks posted before it.
  void Post(std::function<void()> task) EXCLUDES(mutex_);

  bool running() const { return !threads_.empty(); }

  // Whether the calling thread is one of this pool's workers.
  bool InPoolThread() const;

 private:
  void Run() EXCLUDES(mutex_);

  // Used by the owner thread only.
  std::vector<std::thread> threads_;

  Mutex mutex_;
  CondVar changed_;  // a task was posted, or stopping_ was set
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace vantu
