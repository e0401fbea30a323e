#pragma once

#include <cstdint>

#include "protocol/Packet.h"

namespace vantu {

// What an answer from a host tells the host client's waiting operation,
// apart from the connection that carried it (HostFrameReader takes the
// frames). Stateless.

// What one packet from the host says.
struct HostAnswer {
  enum class Kind {
    kNone,                    // nothing a waiting operation looks for
    kHost,                    // identification answered with the host's tag
    kNotHost,                 // identification answered with another tag
    kIdentificationRefused,   // a receipt refusing the identification
    kVerdict,                 // a receipt of a verification: `verdict` holds its result
  };
  Kind kind = Kind::kNone;
  uint8_t verdict = 0;
};

HostAnswer ReadHostAnswer(const Packet& packet);

}  // namespace vantu
