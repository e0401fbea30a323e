#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/TcpTypes.h"
#include "protocol/ByteBuffer.h"

namespace vantu {

// What the host keeps for one terminal connection: its receive buffer, the
// store ID of the account whose verification last succeeded on it (0: none),
// which is what entitles the connection to a database hand-out, and whether
// a request of it is in flight (handed to a worker, or a database being
// written), during which its further requests wait in the buffer.
struct ConnectionState {
  explicit ConnectionState(std::string address = std::string()) : address(std::move(address)) {}

  const std::string address;  // the peer's address, for its rate limit

  std::mutex mutex;  // guards the fields below against the connection's events and its worker
  ByteBuffer receive{ByteBuffer::kDefaultCapacity};
  int verifiedUserId = 0;
  bool busy = false;                            // a request is in flight
  bool readPaused = false;                      // reading was paused for it
  const uint8_t* pendingDatabase = nullptr;     // the block whose sending ends the hand-out
};

using ConnectionStatePtr = std::shared_ptr<ConnectionState>;

// The host's connection table: one entry per open connection, every lookup,
// insertion and removal under one lock. An entry is shared: work for a
// connection keeps its state alive after the connection has gone.
class ConnectionTable {
 public:
  // False (and nothing changes) when the connection already has an entry.
  bool Add(ConnId conn, const std::string& address = std::string());
  // False when the connection had no entry.
  bool Remove(ConnId conn);
  // The connection's entry, or null.
  ConnectionStatePtr Find(ConnId conn);

 private:
  std::mutex mutex_;
  std::map<ConnId, ConnectionStatePtr> entries_;  // guarded by mutex_
};

}  // namespace vantu
