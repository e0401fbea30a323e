#pragma once

#include <functional>
#include <thread>

#include "platform/ThreadStarter.h"

namespace vantu {

// A thread starter that starts none, as a system out of threads: code given
// it shows what it does without the threads it asks for.
class RefusingThreadStarter final : public ThreadStarter {
 public:
  bool Start(std::function<void()>, std::thread*) override { return false; }
};

}  // namespace vantu
