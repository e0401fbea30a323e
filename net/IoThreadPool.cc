#include "net/IoThreadPool.h"

namespace vantu {

namespace {
// The pool whose worker the current thread is, if any.
thread_local const IoThreadPool* currentPool = nullptr;
}  // namespace

IoThreadPool::~IoThreadPool() { Stop(); }

void IoThreadPool::Start(size_t threads) {
  if (running()) return;
  // A context that ran out of work stays stopped until restarted.
  context_.restart();
  work_.emplace(context_.get_executor());
  if (threads == 0) threads = 1;
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { Run(); });
  }
}

void IoThreadPool::Stop() {
  if (!running()) return;
  work_.reset();  // run() returns once nothing is left to do
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

bool IoThreadPool::InPoolThread() const { return currentPool == this; }

void IoThreadPool::Run() {
  currentPool = this;
  context_.run();
  currentPool = nullptr;
}

}  // namespace vantu
