#pragma once

#include "platform/Timing.h"

namespace vantu {

// The host client's waits: how long an operation waits for each answer of
// the host at most. Scaled like every delay of the system (VANTU_TIME_SCALE).
// A wait ends as soon as its answer arrives; these are only its limits.
namespace timing {

inline Millis HostConnectWait() { return Scaled(Millis(900)); }
inline Millis HostIdentificationWait() { return Scaled(Millis(900)); }
// The TLS handshake of the link's second version: one round trip and the
// host's signature.
inline Millis HostHandshakeWait() { return Scaled(Millis(900)); }
inline Millis HostVerificationWait() { return Scaled(Millis(900)); }
inline Millis HostDatabaseWait() { return Scaled(Millis(9900)); }

}  // namespace timing

// The limits one HPSocketClient keeps: the timetable's by default.
struct HostClientWaits {
  timing::Millis connect = timing::HostConnectWait();
  timing::Millis identification = timing::HostIdentificationWait();
  timing::Millis verification = timing::HostVerificationWait();
  timing::Millis database = timing::HostDatabaseWait();
  timing::Millis handshake = timing::HostHandshakeWait();
};

}  // namespace vantu
