#include "platform/WorkerPool.h"

#include <utility>

namespace vantu {

namespace {
// The pool whose worker the current thread is, if any.
thread_local const WorkerPool* currentPool = nullptr;
}  // namespace

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Start(size_t threads, ThreadStarter& starter) {
  if (running()) return true;
  {
    MutexLock lock(&mutex_);
    stopping_ = false;
  }
  if (threads == 0) threads = 1;
  for (size_t i = 0; i < threads; ++i) {
    std::thread worker;
    if (!starter.Start([this] { Run(); }, &worker)) break;  // the workers started so far share the queue
    threads_.push_back(std::move(worker));
  }
  return running();
}

void WorkerPool::Stop() {
  if (!running()) return;
  {
    MutexLock lock(&mutex_);
    stopping_ = true;
    changed_.SignalAll();
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void WorkerPool::Post(std::function<void()> task) {
  MutexLock lock(&mutex_);
  tasks_.push_back(std::move(task));
  changed_.Signal();
}

bool WorkerPool::InPoolThread() const { return currentPool == this; }

void WorkerPool::Run() {
  currentPool = this;
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(&mutex_);
      changed_.Wait(&mutex_, [this] {
        mutex_.AssertHeld();
        return stopping_ || !tasks_.empty();
      });
      // Stopping ends a worker only once the queue is empty: a task that
      // posts another still sees it run.
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  currentPool = nullptr;
}

}  // namespace vantu
