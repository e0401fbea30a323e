#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace vantu {

// An Asio I/O context and the worker threads that share it: work posted to
// it runs on whichever worker is free (the host's request workers). The
// context lives as long as the pool, so work may be posted to it at any
// time; it only runs while the pool is started. The TCP kit's loops are an
// IoLoopPool, one context per thread.
//
// Start and Stop are called by one owner thread at a time, never from a
// worker of the same pool.
class IoThreadPool {
 public:
  IoThreadPool() = default;
  ~IoThreadPool();

  IoThreadPool(const IoThreadPool&) = delete;
  IoThreadPool& operator=(const IoThreadPool&) = delete;

  asio::io_context& context() { return context_; }

  // Starts `threads` workers (at least one). REQUIRES: stopped.
  void Start(size_t threads);

  // Lets every handler already queued or in progress run to its end, and
  // every outstanding operation complete, then joins the workers. Returns
  // at once when stopped. REQUIRES: !InPoolThread().
  void Stop();

  bool running() const { return !threads_.empty(); }

  // Whether the calling thread is one of this pool's workers.
  bool InPoolThread() const;

 private:
  void Run();

  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace vantu
