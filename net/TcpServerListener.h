#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/TcpTypes.h"

namespace vantu {

// The receiver of a TcpServer's events. Subclass it and override the events
// of interest; every default returns HR_IGNORE.
//
// Threads: OnPrepareListen runs on the thread that calls TcpServer::Start,
// OnShutdown on the thread that calls TcpServer::Stop; every event of a
// connection runs on the thread that serves that connection alone for its
// whole life. Events of one connection never overlap and arrive in order:
// OnAccept first, then OnReceive and OnSend as the bytes move, and exactly
// one final OnClose or OnError, after which that ConnId is never seen again.
// Events of different connections run concurrently; an event that takes long
// holds up only its own connection, whose further bytes wait in its socket.
// No event is delivered after TcpServer::Stop has returned.
// An event may call TcpServer::Send, Disconnect, Confirm and the Get*
// operations, but never Start or Stop (they refuse and return false there).
// Destroying the server inside an event ends it without waiting for that
// event, and no event follows (see TcpServer).
//
// Pointers passed to events are valid only during the call.
class TcpServerListener {
 public:
  virtual ~TcpServerListener() = default;

  // The listening socket is bound to `address`:`port` (the port the system
  // chose when Start was given 0) and does not listen yet. HR_ERROR makes
  // Start fail.
  virtual HandleResult OnPrepareListen(const std::string& address, uint16_t port) {
    (void)address;
    (void)port;
    return HR_IGNORE;
  }

  // A new connection from `address`:`port`. HR_ERROR rejects it: the socket
  // is closed and no further event (not even OnClose) is delivered for it.
  virtual HandleResult OnAccept(ConnId conn, const std::string& address, uint16_t port) {
    (void)conn;
    (void)address;
    (void)port;
    return HR_IGNORE;
  }

  // `length` bytes arrived. HR_ERROR closes the connection; its final event
  // is then OnError(conn, kReceive, ECANCELED).
  virtual HandleResult OnReceive(ConnId conn, const uint8_t* data, size_t length) {
    (void)conn;
    (void)data;
    (void)length;
    return HR_IGNORE;
  }

  // All bytes of one Send call were handed to the system, in Send order. An
  // event of its own: never delivered inside the call to Send, and for bytes
  // sent from inside an event of the same connection, right after that
  // event returns.
  virtual HandleResult OnSend(ConnId conn, const uint8_t* data, size_t length) {
    (void)conn;
    (void)data;
    (void)length;
    return HR_IGNORE;
  }

  // Final event of an orderly end: the peer closed, Disconnect, or Stop.
  virtual HandleResult OnClose(ConnId conn) {
    (void)conn;
    return HR_IGNORE;
  }

  // Final event of a connection that failed: `operation` failed with the
  // system error number `errorCode` (for example ECONNRESET on kReceive).
  virtual HandleResult OnError(ConnId conn, SocketOperation operation, int errorCode) {
    (void)conn;
    (void)operation;
    (void)errorCode;
    return HR_IGNORE;
  }

  // The server stopped: every connection has had its final event.
  virtual HandleResult OnShutdown() { return HR_IGNORE; }
};

}  // namespace vantu
