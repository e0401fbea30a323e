#pragma once

#include <cstddef>
#include <cstdint>

#include "net/TcpTypes.h"

namespace vantu {

// The receiver of a TcpClient's events. Subclass it and override the events
// of interest; every default returns HR_IGNORE.
//
// Threads: every event runs on the thread of the connection it is about,
// never on the thread that called Start, Send or Stop, and never two at once
// (not even the final event of one connection and the first of the next).
// The events of one connection come in order: OnConnect first, then
// OnReceive and OnSend as the bytes move, and exactly one final OnClose or
// OnError, after which that ConnId is never seen again. A connection attempt that fails
// ends with OnError(conn, kConnect, errno) and no OnConnect; one stopped
// before it connected ends with OnClose.
//
// An event may call every TcpClient operation except a Start with async
// false (refused there). Stop inside an event closes the connection without
// waiting; its final event follows once the event in progress has returned.
// Destroying the client inside an event ends it without waiting either, and
// no event follows at all (see TcpClient).
//
// Pointers passed to events are valid only during the call.
class TcpClientListener {
 public:
  virtual ~TcpClientListener() = default;

  // The connection is established. HR_ERROR closes it at once; no further
  // event (not even OnClose) is delivered for it.
  virtual HandleResult OnConnect(ConnId conn) {
    (void)conn;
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

  // All bytes of one Send call were handed to the system, in Send order.
  virtual HandleResult OnSend(ConnId conn, const uint8_t* data, size_t length) {
    (void)conn;
    (void)data;
    (void)length;
    return HR_IGNORE;
  }

  // Final event of an orderly end: the peer closed, or Stop.
  virtual HandleResult OnClose(ConnId conn) {
    (void)conn;
    return HR_IGNORE;
  }

  // Final event of a connection that failed: `operation` failed with the
  // system error number `errorCode` (for example ECONNREFUSED on kConnect,
  // ECONNRESET on kReceive).
  virtual HandleResult OnError(ConnId conn, SocketOperation operation, int errorCode) {
    (void)conn;
    (void)operation;
    (void)errorCode;
    return HR_IGNORE;
  }
};

}  // namespace vantu
