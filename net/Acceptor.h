#pragma once

#include <functional>
#include <thread>

#include "net/SocketAddress.h"
#include "net/WakeEvent.h"

namespace vantu {

// A server's listening socket and the thread that accepts on it, a thread
// of the connections' kind: it waits in poll() on the socket and on a
// wake-up descriptor, and hands each accepted socket to its owner. An accept
// that fails (the process out of descriptors) is reported and tried again
// after timing::AcceptRetryDelay.
//
// Threads: Bind, Start and Stop are called by the owner, one at a time, never
// from the accepting thread; the owner's calls arrive on the accepting
// thread.
class Acceptor {
 public:
  // The owner's calls, on the accepting thread. `socket` is the owner's to
  // close; `peer` is where it comes from.
  using Accepted = std::function<void(int socket, const SocketAddress& peer)>;
  using Failed = std::function<void(int error)>;

  Acceptor() = default;
  // Stops the thread and closes the socket.
  ~Acceptor();

  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // Opens a socket for `address` and binds it. It may bind a port again
  // while old connections of an earlier socket linger; a port that another
  // socket listens on still fails (EADDRINUSE). 0, or the system error
  // number. REQUIRES: closed.
  int Bind(const SocketAddress& address);
  // The bound address, with the port the system chose. REQUIRES: bound.
  SocketAddress bound() const { return bound_; }

  // Listens and starts the accepting thread. 0, or the system error number
  // (EAGAIN: no thread). REQUIRES: bound, not started.
  int Start(Accepted accepted, Failed failed);

  // Ends the thread, if started, and closes the socket. Returns at once when
  // closed already.
  void Stop();

 private:
  void Run();
  // Accepts every connection waiting; false after a failed accept.
  bool AcceptWaiting();
  // Waits until `milliseconds` passed or the wake-up came; true for the latter.
  bool WaitForWake(int milliseconds);

  // Set by the owner while the thread is stopped.
  int socket_ = -1;
  SocketAddress bound_;
  Accepted accepted_;
  Failed failed_;
  std::thread thread_;

  WakeEvent wake_;  // signalled by Stop
};

}  // namespace vantu
