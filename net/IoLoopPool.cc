#include "net/IoLoopPool.h"

namespace vantu {

namespace {
// The pool whose worker the current thread is, if any.
thread_local const IoLoopPool* currentPool = nullptr;
}  // namespace

IoLoopPool::IoLoopPool(size_t loops) {
  if (loops == 0) loops = 1;
  for (size_t i = 0; i < loops; ++i) loops_.push_back(std::make_unique<Loop>());
}

IoLoopPool::~IoLoopPool() { Stop(); }

void IoLoopPool::Start() {
  if (running_) return;
  running_ = true;
  for (const std::unique_ptr<Loop>& loop : loops_) {
    // A context that ran out of work stays stopped until restarted.
    loop->context.restart();
    loop->work.emplace(loop->context.get_executor());
    loop->thread = std::thread([this, raw = loop.get()] { Run(raw); });
  }
}

void IoLoopPool::Stop() {
  if (!running_) return;
  // Each run() returns once its loop has nothing left to do.
  for (const std::unique_ptr<Loop>& loop : loops_) loop->work.reset();
  for (const std::unique_ptr<Loop>& loop : loops_) loop->thread.join();
  running_ = false;
}

bool IoLoopPool::InPoolThread() const { return currentPool == this; }

void IoLoopPool::Run(Loop* loop) {
  currentPool = this;
  loop->context.run();
  currentPool = nullptr;
}

}  // namespace vantu
