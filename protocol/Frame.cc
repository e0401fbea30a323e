/*
 * Builds frames from packets and takes them out of a receive buffer; a frame is the packet's body
 * behind a six-byte header of total length and type. Decoding copies the whole frame, header
 * included, into the new packet's body and starts its read position after the header before
 * calling ReadBody.
 */
#include "protocol/Frame.h"

namespace vantu {

bool WriteFrameHeader(ByteBuffer& out, uint16_t type, size_t bodySize) {
  // Compared against UINT32_MAX minus the header, so the sum cannot overflow before the check.
  if (bodySize > UINT32_MAX - kFrameHeaderSize) return false;
  out.WriteU32(static_cast<uint32_t>(kFrameHeaderSize + bodySize));
  out.WriteU16(type);
  return true;
}

std::unique_ptr<ByteBuffer> EncodeFrame(Packet& packet) {
  packet.WriteBody();
  size_t bodySize = packet.body.Size();
  size_t capacity = kFrameHeaderSize + bodySize;
  auto frame = std::make_unique<ByteBuffer>(capacity < ByteBuffer::kDefaultCapacity ? ByteBuffer::kDefaultCapacity
                                                                                   : capacity);
  WriteFrameHeader(*frame, packet.type, bodySize);
  frame->WriteBytes(packet.body.Data(), bodySize);
  return frame;
}

DecodedFrame DecodeFrame(ByteBuffer& receive, uint32_t maxFrameLength) {
  DecodedFrame decoded;
  if (receive.Unread() < 4) return decoded;
  size_t start = receive.ReadPosition();
  uint32_t length = receive.ReadU32();
  if (length < kFrameHeaderSize || length > maxFrameLength) {
    receive.Clear();
    decoded.status = FrameStatus::kBadLength;
    return decoded;
  }
  // length is at least 6 here, so length - 4 cannot wrap; the four length bytes have already been
  // read.
  if (receive.Unread() < length - 4) {
    receive.SetReadPosition(start);
    return decoded;
  }
  uint16_t type = receive.ReadU16();
  decoded.packet = CreatePacket(type);
  if (decoded.packet) {
    ByteBuffer& body = decoded.packet->body;
    body.Clear();
    body.WriteBytes(receive.Data() + start, length);
    body.SetReadPosition(kFrameHeaderSize);
    decoded.packet->ReadBody();
    decoded.status = FrameStatus::kPacket;
  } else {
    decoded.status = FrameStatus::kUnknownType;
  }
  receive.SetReadPosition(start + length);
  if (receive.Unread() == 0) receive.Clear();
  return decoded;
}

}  // namespace vantu
