/*
 * Presents a TCP socket as a ByteStream. Establish drives a non-blocking connect through kConnect,
 * then kConnecting, then kConnected. Accepted sockets start out connected. Read and Write never
 * block and return a negative errno on failure. Close can run more than once, and the destructor
 * calls it.
 */
#include "net/SocketStream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vantu {

SocketStream::SocketStream(int socket) : socket_(socket), phase_(Phase::kConnected) {}

SocketStream::SocketStream(int socket, const SocketAddress& peer)
    : socket_(socket), phase_(Phase::kConnect), peer_(peer) {}

std::unique_ptr<SocketStream> SocketStream::Connecting(const SocketAddress& peer, int* error) {
  // With SOCK_NONBLOCK, connect returns EINPROGRESS instead of blocking. The socket family follows
  // the peer, so IPv6 peers also work.
  int socket = ::socket(peer.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    *error = errno;
    return nullptr;
  }
  return std::unique_ptr<SocketStream>(new SocketStream(socket, peer));
}

SocketStream::~SocketStream() { Close(); }

int SocketStream::Establish(short* events) {
  if (phase_ == Phase::kConnect) {
    // Started on the connection's thread, so that even a refusal the system
    // knows at once arrives as the connection's event.
    if (::connect(socket_, peer_.get(), peer_.length()) == 0) {
      phase_ = Phase::kConnected;
      return 0;
    }
    // EINTR is treated like EINPROGRESS because the connect goes on in the background. EAGAIN with
    // POLLOUT tells the caller to wait until the socket is writable and then call again.
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    phase_ = Phase::kConnecting;
    *events = POLLOUT;
    return EAGAIN;
  }
  if (phase_ == Phase::kConnecting) {
    int error = 0;
    socklen_t length = sizeof error;
    // Once the socket is writable, SO_ERROR holds the connect outcome, for example ECONNREFUSED,
    // and that value is returned as it is.
    if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    if (error != 0) return error;
    SocketAddress connected;
    // PeerOf confirms that the connect really completed. ENOTCONN means the socket was woken
    // before it finished.
    if (!SocketAddress::PeerOf(socket_, &connected)) {
      if (errno != ENOTCONN) return errno;
      *events = POLLOUT;  // asked before the connect completed
      return EAGAIN;
    }
    phase_ = Phase::kConnected;
    return 0;
  }
  return 0;
}

ssize_t SocketStream::Read(uint8_t* data, size_t size) {
  ssize_t length = ::recv(socket_, data, size, MSG_DONTWAIT);
  // Negating errno keeps -EAGAIN distinct from 0, which recv returns when the peer closed in an
  // orderly way.
  return length < 0 ? -errno : length;
}

ssize_t SocketStream::Write(const uint8_t* data, size_t size) {
  // MSG_NOSIGNAL makes a write to a closed peer return -EPIPE instead of raising SIGPIPE.
  ssize_t sent = ::send(socket_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  return sent < 0 ? -errno : sent;
}

void SocketStream::Close() {
  // After the first Close, socket_ is -1, so a later explicit Close or the destructor does
  // nothing.
  if (socket_ < 0) return;
  ::shutdown(socket_, SHUT_RDWR);
  ::close(socket_);
  socket_ = -1;
}

}  // namespace vantu
