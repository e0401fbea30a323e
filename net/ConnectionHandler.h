#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/TcpTypes.h"

namespace vantu {

class ThreadedConnection;
using ThreadedConnectionPtr = std::shared_ptr<ThreadedConnection>;

// Who receives a connection's events: the server (or client) that owns it.
// Every call runs on the connection's thread, never nested in another call
// for the same connection, so the calls for one connection never overlap
// and come in order.
class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  // First event, once the connection is established. false closes the
  // connection; its final event then comes with `wasOpen` false.
  virtual bool OnConnectionOpen(const ThreadedConnectionPtr& conn) = 0;
  virtual HandleResult OnConnectionReceive(const ThreadedConnectionPtr& conn, const uint8_t* data, size_t length) = 0;
  virtual void OnConnectionSend(const ThreadedConnectionPtr& conn, const uint8_t* data, size_t length) = 0;
  // Final event, exactly once per connection: `operation` kClose with
  // `errorCode` 0 for an orderly end, otherwise the failed operation and its
  // system error number (kConnect: the connection was never established).
  // `wasOpen` is false when the connection ended before OnConnectionOpen
  // accepted it.
  virtual void OnConnectionClose(const ThreadedConnectionPtr& conn, SocketOperation operation, int errorCode,
                                 bool wasOpen) = 0;
};

}  // namespace vantu
