#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "net/TcpTypes.h"
#include "platform/Mutex.h"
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

  // Between the connection's events and its worker.
  Mutex mutex;
  ByteBuffer receive GUARDED_BY(mutex){ByteBuffer::kDefaultCapacity};
  bool busy GUARDED_BY(mutex) = false;                         // a request is in flight
  bool readPaused GUARDED_BY(mutex) = false;                   // reading was paused for it
  const uint8_t* pendingDatabase GUARDED_BY(mutex) = nullptr;  // the block whose sending ends the hand-out

  // Not under the mutex: it belongs to whoever has the connection's turn,
  // its events while it is not busy and its worker while it is; the mutex
  // taken at each hand-over orders their accesses.
  int verifiedUserId = 0;
};

using ConnectionStatePtr = std::shared_ptr<ConnectionState>;

// The host's connection table: one entry per open connection. An entry is
// shared: work for a connection keeps its state alive after the connection
// has gone. The entries are spread over shards by connection ID, each under a
// lock of its own on a cache line of its own: every request of every
// terminal looks its connection up, from that connection's own thread, and
// one lock for all of them would pass its cache line between the cores on
// each request.
class ConnectionTable {
 public:
  // False (and nothing changes) when the connection already has an entry.
  bool Add(ConnId conn, const std::string& address = std::string());
  // False when the connection had no entry.
  bool Remove(ConnId conn);
  // The connection's entry, or null.
  ConnectionStatePtr Find(ConnId conn);

 private:
  static constexpr size_t kShards = 16;
  struct alignas(64) Shard {
    Mutex mutex;
    std::map<ConnId, ConnectionStatePtr> entries GUARDED_BY(mutex);
  };

  Shard& ShardOf(ConnId conn) { return shards_[conn % kShards]; }

  std::array<Shard, kShards> shards_;
};

}  // namespace vantu
