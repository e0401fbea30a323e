/*
 * Runs a listening socket's accept loop on a thread of its own. Bind opens and binds the socket,
 * and Start listens and launches Run. Stop signals the wake event and joins the thread before it
 * closes the socket, so the thread never polls a closed descriptor.
 */
#include "net/Acceptor.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/Timing.h"

namespace vantu {

Acceptor::~Acceptor() { Stop(); }

int Acceptor::Bind(const SocketAddress& address) {
  // The socket is non-blocking so that accept4 in AcceptWaiting says EAGAIN once the queue is
  // drained, instead of blocking the thread where Stop's wake-up cannot reach it.
  socket_ = ::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return errno;
  const int on = 1;
  if (::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(socket_, address.get(), address.length()) != 0 || !SocketAddress::LocalOf(socket_, &bound_)) {
    const int error = errno;
    Stop();
    return error;
  }
  return 0;
}

int Acceptor::Start(Accepted accepted, Failed failed) {
  if (!wake_.valid()) return EMFILE;
  if (::listen(socket_, SOMAXCONN) != 0) return errno;
  accepted_ = std::move(accepted);
  failed_ = std::move(failed);
  wake_.Clear();  // a Stop's wake-up from an earlier run
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return EAGAIN;
  }
  return 0;
}

void Acceptor::Stop() {
  if (thread_.joinable()) {
    wake_.Signal();
    thread_.join();
  }
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void Acceptor::Run() {
  for (;;) {
    pollfd wait[2] = {{socket_, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    if (::poll(wait, 2, -1) < 0) continue;  // EINTR
    if (wait[1].revents & POLLIN) return;
    // After a failed accept, the connection is still waiting in the queue, so the thread pauses
    // for the retry delay; it ends early if Stop's wake-up arrives during the pause.
    if ((wait[0].revents & POLLIN) && !AcceptWaiting() && WaitForWake(timing::AcceptRetryDelay().count())) return;
  }
}

bool Acceptor::AcceptWaiting() {
  for (;;) {
    int socket = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket >= 0) {
      SocketAddress address;
      if (SocketAddress::PeerOf(socket, &address)) {
        accepted_(socket, address);
      } else {
        ::close(socket);  // gone again before it could be looked at
      }
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    if (errno == EINTR || errno == ECONNABORTED) continue;
    failed_(errno);
    return false;
  }
}

bool Acceptor::WaitForWake(int milliseconds) {
  pollfd wait = {wake_.fd(), POLLIN, 0};
  // A timeout (0) and an error (-1, EINTR included) both count as no wake-up, and Run goes back to
  // polling.
  return ::poll(&wait, 1, milliseconds) > 0;
}

}  // namespace vantu
