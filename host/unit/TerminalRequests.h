#pragma once

#include <cstdint>
#include <vector>

#include "host/store/TerminalAccounts.h"
#include "host/unit/ConnectionTable.h"
#include "host/unit/PeerRateLimits.h"
#include "host/unit/TerminalReply.h"
#include "protocol/Packet.h"

namespace vantu {

// What becomes of one request of a terminal.
enum class RequestHandling {
  kAnswerNow,  // cheap (identification, anything answered by a receipt alone)
  kToWorker,   // costs a password hash or a database read: answered on a request worker
  kRefuse,     // a save or verification beyond its peer's rate: Refusal, at once
};

// The host's answers to terminal requests, one decoded packet at a time:
//   AuthorizePacket "VANTUCLIENT"   -> AuthorizePacket "VANTUHOST"
//   AuthorizePacket, any other tag  -> receipt (2, 2)
//   AccountPacket, verify           -> receipt (1, 1 / 4 / 5 / 6) from the store,
//                                      (1, 7) when the store could not be read
//   AccountPacket, save             -> the account stored; receipt (0, 7)
//   CommandPacket 1 (send database) -> the verified account's database
//                                      image, else receipt (0, 7)
//   anything else                   -> receipt (0, 7)
// A database goes only to a connection whose last verification succeeded,
// and holds only that account's data.
//
// Saves and verifications are limited per peer address (kRequestsPerSecond,
// bursts of kRequestBurst): beyond it a request is refused before any
// hashing, a verification with receipt (1, 7), which a terminal takes as "no
// host", and a save with receipt (0, 7) without being stored.
//
// Threads: Classify, Answer and Refusal may run on several threads at once
// for different connections; the connection state belongs to the calling
// connection.
class TerminalRequests {
 public:
  static constexpr double kRequestsPerSecond = 5;
  static constexpr double kRequestBurst = 20;

  // `store` (the host's: OfflineService) is not owned and must outlive this
  // object. Saves and verifications are limited to `requestsPerSecond` per
  // peer address (bursts of `requestBurst`); zero: no limit (benchmarks).
  explicit TerminalRequests(TerminalAccounts* store, double requestsPerSecond = kRequestsPerSecond,
                            double requestBurst = kRequestBurst);

  // Where `request` of the connection `state` is answered. Called once per
  // request: a save or verification counts against its peer's rate.
  RequestHandling Classify(const ConnectionState& state, const Packet& request);

  // The answer to `request` on the connection whose state is given (null: a
  // connection without state, which never receives a database).
  TerminalReply Answer(ConnectionState* state, const Packet& request);

  // The answer to a request that Classify refused.
  TerminalReply Refusal(const Packet& request) const;

 private:
  TerminalReply AnswerAccount(ConnectionState* state, const AccountPacket& account);
  TerminalReply AnswerDatabaseRequest(ConnectionState* state);

  TerminalAccounts* const store_;
  const bool rateLimited_;
  PeerRateLimits rateLimits_;
  // The answer to every correct identification, encoded once. Each answer
  // takes a copy of its few bytes: a block shared by every connection would
  // make all their threads count references on one cache line.
  const std::vector<uint8_t> welcome_;
};

}  // namespace vantu
