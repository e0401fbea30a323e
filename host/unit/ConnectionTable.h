#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "net/TcpTypes.h"
#include "protocol/ByteBuffer.h"

namespace vantu {

// What the host keeps for one terminal connection: its receive buffer, and
// the store ID of the account whose verification last succeeded on it (0:
// none), which is what entitles the connection to a database hand-out.
struct ConnectionState {
  ByteBuffer receive{ByteBuffer::kDefaultCapacity};
  int verifiedUserId = 0;
};

// The host's connection table: one entry per open connection, every lookup,
// insertion and removal under one lock. An entry is used only by its own
// connection's events, which the TCP kit never runs at the same time, so
// the entry itself needs no lock once found.
class ConnectionTable {
 public:
  // False (and nothing changes) when the connection already has an entry.
  bool Add(ConnId conn);
  // False when the connection had no entry.
  bool Remove(ConnId conn);
  // The connection's entry, or null. The pointer stays valid until Remove of
  // that connection, which only that connection's own final event calls.
  ConnectionState* Find(ConnId conn);

 private:
  std::mutex mutex_;
  std::map<ConnId, ConnectionState> entries_;  // guarded by mutex_
};

}  // namespace vantu
