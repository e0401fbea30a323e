#pragma once

#include <string>

#include "config/DataProc.h"

namespace vantu {

// What the host client asks about each host it tries (HPSocketClient::
// ConnectToHosts): whether its TLS key is the one expected, and whether it
// may be spoken to over the plain link when it does not speak TLS. The host
// checks decide (component/HostPins.h). Called on the thread of the
// operation, never inside a kit event.
class HostKeyPolicy {
 public:
  virtual ~HostKeyPolicy() = default;

  // Whether `host`, which answered TLS with the certificate whose SHA-256
  // fingerprint is `fingerprint`, may hear the terminal. false ends the
  // attempt before anything of the terminal's has been sent.
  virtual bool AcceptKey(const HostRecord& host, const std::string& fingerprint) = 0;

  // Whether `host`, which did not complete a TLS handshake (a host of the
  // first version closes the connection at the TLS record), may be spoken
  // to over the plain link instead.
  virtual bool PlainAllowed(const HostRecord& host) = 0;
};

}  // namespace vantu
