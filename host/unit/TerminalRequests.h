#pragma once

#include <memory>

#include "host/store/TerminalAccounts.h"
#include "host/unit/ConnectionTable.h"
#include "protocol/Packet.h"

namespace vantu {

// The host's answers to terminal requests, one decoded packet at a time:
//   AuthorizePacket "VANTUCLIENT"   -> AuthorizePacket "VANTUHOST"
//   AuthorizePacket, any other tag  -> receipt (2, 2)
//   AccountPacket, verify           -> receipt (1, 1 / 4 / 5 / 6) from the store,
//                                      (1, 7) when the store could not be read
//   AccountPacket, save             -> the account stored; receipt (0, 7)
//   CommandPacket 1 (send database) -> the verified account's snapshot
//                                      (a SnapshotPacket), else receipt (0, 7)
//   anything else                   -> receipt (0, 7)
// A database goes only to a connection whose last verification succeeded,
// and holds only that account's data.
//
// Threads: Answer may run on several threads at once for different
// connections; the connection state belongs to the calling connection.
class TerminalRequests {
 public:
  // `store` (the host's: OfflineService) is not owned and must outlive this
  // object.
  explicit TerminalRequests(TerminalAccounts* store) : store_(store) {}

  // The answer to `request` on the connection whose state is given (null: a
  // connection without state, which never receives a database).
  std::unique_ptr<Packet> Answer(ConnectionState* state, Packet& request);

 private:
  std::unique_ptr<Packet> AnswerAccount(ConnectionState* state, AccountPacket& account);
  std::unique_ptr<Packet> AnswerDatabaseRequest(ConnectionState* state);

  TerminalAccounts* const store_;
};

}  // namespace vantu
