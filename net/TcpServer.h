#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/ConnectionLimits.h"
#include "net/SendBlock.h"
#include "net/TcpServerListener.h"
#include "net/TcpTypes.h"

namespace vantu {

// What a TcpServer lets its peers hold. A connection beyond `maxConnections`
// open at once, or beyond `maxConnectionsPerAddress` from one peer address,
// is closed as soon as it is accepted, without any event. Zero means no
// limit. `connection` bounds each connection (see ConnectionLimits); by
// default nothing is limited but queued output.
//
// A listener may confirm a connection (TcpServer::Confirm) once its peer has
// shown that it is who the server is for (for the host: a terminal's
// identification). Until then the connection only waits for a place:
//   - one not confirmed within `confirmTimeout` of its accept is closed, its
//     final event OnError(kReceive, ETIMEDOUT); zero: never;
//   - with `unconfirmedGiveWay`, a new connection that finds
//     `maxConnections` open takes the place of the unconfirmed one that has
//     waited longest (its final event OnError(kClose, ECONNABORTED)) instead
//     of being refused. A confirmed connection never gives way, and the
//     per-address limit is never passed for it.
struct TcpServerLimits {
  size_t maxConnections = 0;
  size_t maxConnectionsPerAddress = 0;
  std::chrono::milliseconds confirmTimeout{0};
  bool unconfirmedGiveWay = false;
  ConnectionLimits connection;
};

// The TCP server of the kit: listens on one address and port, accepts every
// connection and reports what happens through a TcpServerListener, whose
// events run on the server's own threads (see TcpServerListener for the
// order and thread rules): one thread accepts, and each accepted connection
// is served by a thread of its own for its whole life (see ThreadedConnection),
// which suits an office's few hundred terminals and answers each request
// with a single wake-up. Framing is left to the listener: OnReceive gets the
// bytes as they arrive.
//
// Lifetime: the listener must stay valid until Stop has returned or the
// server is destroyed. The destructor stops a running server, so a listener
// that owns its server must stop it before its own members go away. Inside
// one of the server's own events the destructor cannot wait for that event,
// so it does not stop the server the way Stop does (which refuses there):
// it cuts the listener off, closes every connection and the listening
// socket, and waits for the events in progress on other threads only. Once
// it has returned no event is in progress but the one that called it, and
// none comes any more; what is left is released on the calling thread once
// that event returns. The caller must not touch the server afterwards.
//
// Threads: every operation may be called from any thread; Start and Stop are
// serialised with each other and refuse (false) inside a listener event.
// Failures are results: false, with GetLastError / GetLastErrorDesc telling
// the system error number and its text.
class TcpServer {
 public:
  explicit TcpServer(TcpServerListener* listener, const TcpServerLimits& limits = TcpServerLimits());
  ~TcpServer();

  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Binds `bindAddress` (dotted IPv4 or IPv6 text, "0.0.0.0" for all
  // interfaces) and `port` (0: the system chooses), calls OnPrepareListen on
  // this thread, then listens and accepts. false when already started, when
  // the address is not valid, when the bind or listen fails (EADDRINUSE for
  // a busy port) or when OnPrepareListen returns HR_ERROR. A stopped server
  // may be started again.
  bool Start(const std::string& bindAddress, uint16_t port);

  // Stops listening, closes every open connection (each gets its final
  // OnClose), waits for every event in progress, then calls OnShutdown on
  // this thread. true when the server was running; false when it was not
  // (nothing happens then) or when called inside a listener event.
  bool Stop();

  // Queues bytes for sending on `conn` behind its earlier sends and returns
  // at once; OnSend reports them once written. Called on the connection's
  // thread (an answer from inside its event) with nothing queued before, it
  // hands the bytes to the system at once, without blocking; otherwise the
  // connection's thread writes them. false when `conn` is not open or the
  // block is empty. The copying form copies the bytes once; the others take
  // them without copying, which is what large blocks want.
  bool Send(ConnId conn, const uint8_t* data, size_t length);
  bool Send(ConnId conn, std::vector<uint8_t>&& data);
  bool Send(ConnId conn, SendBlock data);

  // Closes `conn` at once (queued bytes are dropped); its final event is
  // OnClose. false when `conn` is not open.
  bool Disconnect(ConnId conn);

  // Vouches for `conn`'s peer: the connection no longer waits for a place
  // (see TcpServerLimits: `confirmTimeout`, `unconfirmedGiveWay`). Cheap
  // once confirmed. false when `conn` is not open.
  bool Confirm(ConnId conn);

  // Stops reading `conn` after the receive in progress, and starts again: a
  // listener that hands a request to other threads pauses the connection so
  // that its further requests wait in the socket. Called inside one of the
  // connection's events, a pause takes effect before the next read. false
  // when `conn` is not open.
  bool PauseReceive(ConnId conn);
  bool ResumeReceive(ConnId conn);

  // The bound address and port while started (already inside
  // OnPrepareListen); false when stopped.
  bool GetListenAddress(std::string* address, uint16_t* port) const;

  // The peer of an open connection (until its final event has returned).
  bool GetRemoteAddress(ConnId conn, std::string* address, uint16_t* port) const;

  bool HasStarted() const;
  // Connections accepted and not yet past their final event (those refused
  // by the limits are never counted).
  size_t GetConnectionCount() const;

  // The system error number of the last failed operation (0: none) and its
  // text.
  int GetLastError() const;
  std::string GetLastErrorDesc() const;

 private:
  class Core;
  // Shared so that work queued on the server's threads holds it weakly and
  // can never reach a destroyed server.
  std::shared_ptr<Core> core_;
};

}  // namespace vantu
