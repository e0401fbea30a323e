#pragma once

#include <cstdint>
#include <memory>

#include "protocol/ByteBuffer.h"
#include "protocol/Packet.h"

namespace vantu {

// A frame on the TCP stream: u32 length (the whole frame, header included),
// u16 type code, body. Frames follow each other without gaps.
constexpr uint32_t kFrameHeaderSize = 6;

// A new buffer holding the packet's frame. Calls the packet's WriteBody.
std::unique_ptr<ByteBuffer> EncodeFrame(Packet& packet);

// Appends the header of a frame of `type` whose body is `bodySize` bytes, for
// senders that send the body from where it already is. False, with nothing
// appended, when such a frame's length does not fit its 32-bit field.
bool WriteFrameHeader(ByteBuffer& out, uint16_t type, size_t bodySize);

enum class FrameStatus {
  kIncomplete,   // not all of the next frame has arrived; nothing consumed
  kPacket,       // a packet was decoded and its frame consumed
  kUnknownType,  // a complete frame with a type code that has no class: consumed and dropped
  kBadLength,    // the length field is below 6 or above the limit: the buffer was cleared
};

struct DecodedFrame {
  FrameStatus status = FrameStatus::kIncomplete;
  std::unique_ptr<Packet> packet;  // set only with kPacket
};

// Takes the next frame from a connection's receive buffer, called after each
// append of received bytes. A length field below 6 or above `maxFrameLength`
// can never become a valid frame: the buffer is cleared and kBadLength
// returned, and receivers close that connection. Because the length is
// checked as soon as its four bytes are present, a receiver that drops bad
// frames never buffers more than `maxFrameLength` bytes for one frame.
// When every byte of the buffer has been read, the buffer is cleared.
DecodedFrame DecodeFrame(ByteBuffer& receive, uint32_t maxFrameLength);

}  // namespace vantu
