#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vantu {

// Threads that run the TCP kit's Asio loops (the server's acceptor, the
// client's connection), one loop per thread: each worker runs an Asio I/O
// context of its own. Whatever is bound to one context (a connection's
// socket and timer, the acceptor) is therefore served by one thread, in
// order, without a strand; the contexts are told that one thread runs them,
// and nothing is handed between workers on the way from a read to an answer.
// Work may be posted to any context from any thread at any time; it runs
// while the pool is started.
//
// Start and Stop are called by one owner thread at a time, never from a
// worker of the same pool.
class IoLoopPool {
 public:
  // `loops` workers (at least one).
  explicit IoLoopPool(size_t loops);
  ~IoLoopPool();

  IoLoopPool(const IoLoopPool&) = delete;
  IoLoopPool& operator=(const IoLoopPool&) = delete;

  size_t size() const { return loops_.size(); }
  asio::io_context& context(size_t index) { return loops_[index]->context; }

  // Starts every worker. REQUIRES: stopped.
  void Start();

  // Lets every handler already queued or in progress run to its end, and
  // every outstanding operation complete, on every loop, then joins the
  // workers. Work posted to a loop after its worker returned stays queued
  // until the next Start (or the pool's end). Returns at once when stopped.
  // REQUIRES: !InPoolThread().
  void Stop();

  bool running() const { return running_; }

  // Whether the calling thread is one of this pool's workers.
  bool InPoolThread() const;

 private:
  struct Loop {
    asio::io_context context{1};  // one thread runs it
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
  };

  void Run(Loop* loop);

  // Constant after construction; the contexts live as long as the pool.
  std::vector<std::unique_ptr<Loop>> loops_;
  bool running_ = false;  // used by the owner thread only
};

}  // namespace vantu
