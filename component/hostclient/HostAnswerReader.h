#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/ByteBuffer.h"
#include "protocol/Packet.h"

namespace vantu {

// How the host client reads what a host sends, apart from the connection
// that carries it: the frames of a connection's receive buffer, and what
// each packet tells the operation waiting for it. Stateless functions.

// What one packet from the host says.
struct HostAnswer {
  enum class Kind {
    kNone,                    // nothing a waiting operation looks for
    kHost,                    // identification answered with the host's tag
    kNotHost,                 // identification answered with another tag
    kIdentificationRefused,   // a receipt refusing the identification
    kVerdict,                 // a receipt of a verification: `verdict` holds its result
    kDatabase,                // the offline database: the packet's file data
  };
  Kind kind = Kind::kNone;
  uint8_t verdict = 0;
};

HostAnswer ReadHostAnswer(const Packet& packet);

// Appends `length` received bytes to `buffer` (the connection's receive
// buffer) and moves every complete frame's packet to `packets`, frames of
// unknown type dropped; an incomplete frame stays in the buffer for the
// next bytes. False when a length field no frame can have (below 6 or
// above `maxFrameLength`) came: the buffer was emptied, the packets before
// it are kept, and the connection must be closed.
bool TakeHostFrames(ByteBuffer& buffer, const uint8_t* data, size_t length, uint32_t maxFrameLength,
                    std::vector<std::unique_ptr<Packet>>* packets);

}  // namespace vantu
