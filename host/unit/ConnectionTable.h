#pragma once

#include <array>
#include <cstddef>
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
    std::mutex mutex;
    std::map<ConnId, ConnectionStatePtr> entries;  // guarded by mutex
  };

  Shard& ShardOf(ConnId conn) { return shards_[conn % kShards]; }

  std::array<Shard, kShards> shards_;
};

}  // namespace vantu
