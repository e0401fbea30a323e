#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <string>

namespace vantu {

// Writes all of `bytes` to the connected socket `fd`, as far as the peer
// takes them: the stand-in's answers are best effort, so a peer that has gone
// simply stops the writing (no SIGPIPE).
inline void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace vantu
