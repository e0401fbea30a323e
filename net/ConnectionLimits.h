#pragma once

#include <chrono>
#include <cstddef>

namespace vantu {

// What bounds one connection's use of the process: reading pauses while more
// than `maxQueuedOutput` bytes wait to be sent (a peer that sends requests
// faster than it reads answers cannot pile them up), and a connection
// without any traffic for `idleTimeout` is closed (zero: never).
struct ConnectionLimits {
  size_t maxQueuedOutput = 1 << 20;
  std::chrono::milliseconds idleTimeout{0};
};

}  // namespace vantu
