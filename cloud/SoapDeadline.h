#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/Timing.h"

struct soap;

namespace vantu {

// The runtime's time-out fields: seconds when positive, microseconds when
// negative, 0 for none. A limit of 0 or less gives 0.
int ToSoapTimeout(timing::Millis limit);

// A total time limit on each exchange of one gSOAP context. The runtime's own
// send and receive time-outs bound one silence only, so a peer that trickles
// a byte every few seconds keeps an exchange alive for ever; this wraps the
// context's send and receive functions so that each one first checks the
// time left of the exchange, fails once it is gone (as a peer that hung up
// would: errno ETIMEDOUT), and otherwise waits at most the time left (or the
// silence limit, when shorter).
//
// The connection itself is bounded by the caller's connect time-out, which
// the caller should pass through Clip() after Start() (the TLS handshake
// runs inside the runtime's connect and is bounded there).
//
// Bytes a caller read ahead through the context's receive function may be
// put back (PutBack): the context's next reads take them first, as they
// came, before the connection is read again.
//
// Ownership: the object borrows `soap` and takes over its fsend, frecv and
// user fields for good, so the context may make no exchange after the object
// ends (its owner frees both together). Thread rules: as for the context it
// wraps (one exchange at a time).
class SoapDeadline {
 public:
  SoapDeadline(struct soap* soap, timing::Millis sendTimeout, timing::Millis receiveTimeout);

  SoapDeadline(const SoapDeadline&) = delete;
  SoapDeadline& operator=(const SoapDeadline&) = delete;

  // Starts the clock of one exchange: it ends `limit` from now.
  void Start(timing::Millis limit);
  // The time left of the exchange, 0 once it is over.
  timing::Millis Left() const;
  // The shorter of `limit` (0: none) and the time left.
  timing::Millis Clip(timing::Millis limit) const;
  // `bytes` go in front of what the connection has still to give; an empty
  // text drops what was put back and not read yet.
  void PutBack(std::string bytes);

 private:
  using Clock = std::chrono::steady_clock;

  static int Send(struct soap* soap, const char* data, std::size_t length);
  static std::size_t Receive(struct soap* soap, char* buffer, std::size_t length);
  static SoapDeadline* Of(struct soap* soap);

  // Constant after construction.
  const timing::Millis sendTimeout_;
  const timing::Millis receiveTimeout_;
  // The context's own functions, called while time is left.
  int (*const send_)(struct soap*, const char*, std::size_t);
  std::size_t (*const receive_)(struct soap*, char*, std::size_t);

  Clock::time_point end_;  // set by Start, before the exchange
  std::string putBack_;    // read ahead, given out again from putBackAt_ on
  std::size_t putBackAt_ = 0;
};

}  // namespace vantu
