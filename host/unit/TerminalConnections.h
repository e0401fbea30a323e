#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/unit/ConnectionTable.h"
#include "host/unit/TerminalPort.h"
#include "host/unit/TerminalReply.h"
#include "host/unit/TerminalRequests.h"
#include "platform/WorkerPool.h"

namespace vantu {

// The host's terminal connections between the TCP kit and the answers:
// frames are taken from each connection's buffer in order and handled as
// TerminalRequests::Classify says. Requests answered now are answered on the
// connection's kit thread; those that cost a password hash or a database
// read go to a small pool of request workers, so that no flood of them, from
// however many connections, takes more than the pool's share of the machine
// from the other terminals:
//   - one request per connection is in flight; the connection's reading is
//     paused meanwhile and its later frames wait in its buffer;
//   - a hand-out stays in flight until its bytes have been handed to the
//     system, so a peer asking again and again holds one database at most.
// At most one job per connection is queued, so the pool's queue is bounded
// by the server's connection limit. A correct identification confirms its
// connection with the server (TcpServer::Confirm): it counts as a terminal's.
//
// Threads: Open, Receive, Sent and Close are called from the connection's
// own kit events; jobs run on the request workers. Stop joins the workers
// (their jobs finish first); it is called once the kit has stopped.
class TerminalConnections {
 public:
  // `server` sends the answers (over the connection's version of the link);
  // `requests` makes them. Neither is owned. The request workers come from
  // `threads`; without any, requests that need one are refused.
  TerminalConnections(TerminalPort* server, TerminalRequests* requests, uint32_t maxRequestFrame,
                      ThreadStarter& threads = ThreadStarter::System());
  ~TerminalConnections();

  TerminalConnections(const TerminalConnections&) = delete;
  TerminalConnections& operator=(const TerminalConnections&) = delete;

  // False when the connection already had its state.
  bool Open(ConnId conn, const std::string& address);
  // False when the connection must be closed (an implausible frame length,
  // or a connection that was never opened).
  bool Receive(ConnId conn, const uint8_t* data, size_t length);
  // A block handed to the system: the end of a database hand-out frees the
  // connection for its next request.
  void Sent(ConnId conn, const uint8_t* data);
  // False when the connection had no state.
  bool Close(ConnId conn);
  void Stop();

 private:
  // Handles the complete frames of the buffer in order until a request goes
  // to a worker or no complete frame is left (reading then goes on). False
  // when the connection must be closed. The connection is not busy.
  bool Drain(ConnId conn, const ConnectionStatePtr& state) REQUIRES(state->mutex);
  void RunJob(ConnId conn, const ConnectionStatePtr& state, const std::shared_ptr<Packet>& packet);
  // Sends one answer; a hand-out leaves the connection busy until Sent
  // reports its image's bytes.
  bool Send(ConnId conn, ConnectionState* state, TerminalReply reply) REQUIRES(state->mutex);

  // Constant after construction.
  TerminalPort* const server_;
  TerminalRequests* const requests_;
  const uint32_t maxRequestFrame_;

  // Hand-outs whose bytes are not out yet: without any, Sent looks nothing up.
  std::atomic<int> pendingDatabases_{0};

  ConnectionTable table_;
  WorkerPool workers_;
  const bool workersStarted_;  // after workers_, which starts them
};

}  // namespace vantu
