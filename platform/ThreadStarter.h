#pragma once

#include <functional>
#include <thread>

namespace vantu {

// Starts the threads that a piece of work needs for a while (the download
// pass's fetching and writing threads). The system may refuse a new thread
// (out of threads, memory or its process limit); std::thread then throws,
// and this turns that into a result. Code that takes a starter can be shown
// a refusal by a test that gives it a starter of its own.
//
// Thread-safe: Start may be called from any thread at any time.
class ThreadStarter {
 public:
  virtual ~ThreadStarter() = default;

  // Runs `body` on a new thread, which `*thread` then holds (joinable).
  // False when no thread could be started: `body` never runs and `*thread`
  // is left as it was. REQUIRES: `*thread` holds no thread.
  virtual bool Start(std::function<void()> body, std::thread* thread) = 0;

  // The system's starter; one for the process, never destroyed.
  static ThreadStarter& System();
};

}  // namespace vantu
