#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/unit/ConnectionTable.h"
#include "host/unit/PeerRateLimits.h"
#include "host/unit/TerminalPort.h"
#include "host/unit/TerminalRequests.h"
#include "platform/WorkerPool.h"

namespace vantu {

// The host's terminal connections between the TCP kit and the answers:
// frames are taken from each connection's buffer in order and answered.
// Cheap requests (identification, anything answered by a receipt alone) are
// answered on the connection's kit thread at once. Requests that cost a
// password hash or a database read (account saves and verifications, the
// database hand-out) go to a small pool of request workers, so that no flood
// of them, from however many connections, takes more than the pool's share
// of the machine from the other terminals:
//   - one request per connection is in flight; the connection's reading is
//     paused meanwhile and its later frames wait in its buffer;
//   - a hand-out stays in flight until its bytes have been handed to the
//     system, so a peer asking again and again holds one database at most;
//   - saves and verifications are limited per peer address (kRequestsPerSecond,
//     bursts of kRequestBurst); beyond it a verification is answered at once
//     with receipt (1, 7), which a terminal takes as "no host", and a save
//     with receipt (0, 7) without being stored.
// At most one job per connection is queued, so the pool's queue is bounded
// by the server's connection limit. A correct identification confirms its
// connection with the server (TcpServer::Confirm): it counts as a terminal's.
//
// Threads: Open, Receive, Sent and Close are called from the connection's
// own kit events; jobs run on the request workers. Stop joins the workers
// (their jobs finish first); it is called once the kit has stopped.
class TerminalConnections {
 public:
  static constexpr double kRequestsPerSecond = 5;
  static constexpr double kRequestBurst = 20;

  // `server` sends the answers (over the connection's version of the link);
  // `requests` makes them. Neither is owned.
  // Saves and verifications are limited to `requestsPerSecond` per peer
  // address (bursts of `requestBurst`); zero: no limit (benchmarks).
  TerminalConnections(TerminalPort* server, TerminalRequests* requests, uint32_t maxRequestFrame,
                      double requestsPerSecond = kRequestsPerSecond, double requestBurst = kRequestBurst);
  ~TerminalConnections();

  TerminalConnections(const TerminalConnections&) = delete;
  TerminalConnections& operator=(const TerminalConnections&) = delete;

  // False when the connection already had its state.
  bool Open(ConnId conn, const std::string& address);
  // False when the connection must be closed (an implausible frame length).
  bool Receive(ConnId conn, const uint8_t* data, size_t length);
  // A block handed to the system: the end of a database hand-out frees the
  // connection for its next request.
  void Sent(ConnId conn, const uint8_t* data);
  // False when the connection had no state.
  bool Close(ConnId conn);
  void Stop();

 private:
  // Answers the complete frames of the buffer in order until a request goes
  // to a worker or no complete frame is left (reading then goes on). False
  // when the connection must be closed. REQUIRES: state->mutex held, !busy.
  bool Drain(ConnId conn, const ConnectionStatePtr& state);
  // Whether `packet` costs a worker's time.
  bool NeedsWorker(const ConnectionState& state, const Packet& packet) const;
  // The answer to a save or verification beyond the peer's rate, or null.
  std::unique_ptr<Packet> RateLimited(const ConnectionState& state, const Packet& packet);
  void RunJob(ConnId conn, const ConnectionStatePtr& state, const std::shared_ptr<Packet>& packet);
  // Sends one answer; a database goes out without being copied and leaves
  // the connection busy until Sent reports its bytes.
  bool SendAnswer(ConnId conn, ConnectionState* state, std::unique_ptr<Packet> answer);

  // Constant after construction.
  TerminalPort* const server_;
  TerminalRequests* const requests_;
  const uint32_t maxRequestFrame_;

  // The answer to every correct identification, encoded once. Each answer
  // sends a copy of its few bytes: a block shared by every connection would
  // make all their threads count references on one cache line.
  const std::vector<uint8_t> welcome_;
  // Hand-outs whose bytes are not out yet: without any, Sent looks nothing up.
  std::atomic<int> pendingDatabases_{0};

  ConnectionTable table_;
  const bool rateLimited_;
  PeerRateLimits rateLimits_;
  WorkerPool workers_;
};

}  // namespace vantu
