#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/ConnectionLimits.h"
#include "net/TcpClientListener.h"
#include "net/TcpTypes.h"

namespace vantu {

// The TCP client of the kit: one connection at a time to an address and
// port, with its events reported through a TcpClientListener (see there for
// the order and thread rules). Each connection is served by a thread of its
// own, as the server's are (see ThreadedConnection), which also connects.
// Framing is left to the listener: OnReceive gets the bytes as they arrive.
//
// Connection IDs count from 1 for each client and are never reused.
//
// Lifetime: the listener must stay valid until the client is destroyed; the
// destructor stops the connection and waits for its thread, after which no
// event comes. Inside one of the client's own events it cannot wait for that
// thread (the event runs on it), so there it cuts the listener off instead:
// no event comes after the one that called it, the connection is closed, and
// its thread ends on its own once that event has returned. The caller must
// not touch the client afterwards.
//
// Threads: every operation may be called from any thread. Failures are
// results: false, with GetLastError / GetLastErrorDesc telling the system
// error number and its text.
class TcpClient {
 public:
  explicit TcpClient(TcpClientListener* listener, const ConnectionLimits& limits = ConnectionLimits());
  ~TcpClient();

  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Connects to `address` (dotted IPv4 or IPv6 text; no name lookup) and
  // `port`. false when the attempt cannot even be started: a connection is
  // already open or under way (EALREADY; Stop it first), the address is not
  // valid (EINVAL), or no socket can be made. Otherwise, with `async` true,
  // it returns at once and the outcome arrives as OnConnect or as the final
  // OnError(kConnect). With `async` false it returns once the outcome is
  // known (and OnConnect has run): true when connected; refused inside an
  // event (EDEADLK), where it could never return.
  bool Start(const std::string& address, uint16_t port, bool async = true);

  // Closes the connection, or ends the attempt under way, at once (queued
  // bytes are dropped); its final event is OnClose. Outside an event it
  // returns after that final event, and after the final event of any earlier
  // connection, so that no event of a connection started before the call
  // arrives once it has returned. true when something was stopped.
  bool Stop();

  // Queues bytes behind earlier sends and returns at once; OnSend reports
  // them once written. false when no connection is established (ENOTCONN)
  // or the block is empty (EINVAL). The copying form copies the bytes once.
  bool Send(const uint8_t* data, size_t length);
  bool Send(std::vector<uint8_t>&& data);

  // The ID of the connection started last (0 before the first Start); it
  // stays the same after the connection ended, until the next Start.
  ConnId GetConnectionId() const;

  // Whether a connection is established (from its connect until its end).
  bool IsConnected() const;

  // This end's address (dotted text) and port while connected; false otherwise.
  bool GetLocalAddress(std::string* address, uint16_t* port) const;

  // The system error number of the last failure (0: none) and its text.
  int GetLastError() const;
  std::string GetLastErrorDesc() const;

 private:
  class Core;
  // Shared so that a connection's thread holds it until the thread ends.
  std::shared_ptr<Core> core_;
};

}  // namespace vantu
