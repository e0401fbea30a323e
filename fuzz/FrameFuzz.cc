// The host's receive path: a terminal's byte stream cut into frames
// (DecodeFrame), each frame's packet read from its body (CreatePacket and
// ReadBody). Properties: the packets do not depend on how the stream was cut
// into reads, and a packet read once and sent again reads back the same.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "protocol/Frame.h"
#include "protocol/Packet.h"

namespace vantu {
namespace {

// The host's limit on a terminal's frames.
constexpr uint32_t kHostFrameLimit = 4096;

// A fresh packet with the fields of `packet` (a decoded packet's body still
// holds the received frame, so it is not encoded again itself).
std::unique_ptr<Packet> CopyFields(const Packet& packet) {
  switch (packet.type) {
    case kAccountPacket: {
      const auto& p = static_cast<const AccountPacket&>(packet);
      return std::make_unique<AccountPacket>(p.userName, p.password, p.loginId, p.verify);
    }
    case kAuthorizePacket:
      return std::make_unique<AuthorizePacket>(static_cast<const AuthorizePacket&>(packet).tag);
    case kReceiptPacket: {
      const auto& p = static_cast<const ReceiptPacket&>(packet);
      return std::make_unique<ReceiptPacket>(p.requestType, p.result);
    }
    case kSqliteFilePacket: {
      const auto& p = static_cast<const SqliteFilePacket&>(packet);
      return std::make_unique<SqliteFilePacket>(
          std::vector<uint8_t>(p.fileData.Data(), p.fileData.Data() + p.fileData.Size()));
    }
    case kCommandPacket:
      return std::make_unique<CommandPacket>(static_cast<const CommandPacket&>(packet).command);
    default:
      return nullptr;
  }
}

std::vector<uint8_t> FrameBytes(Packet& packet) {
  std::unique_ptr<ByteBuffer> frame = EncodeFrame(packet);
  return std::vector<uint8_t>(frame->Data(), frame->Data() + frame->Size());
}

// What a receiver makes of the stream when it arrives in reads of `step`
// bytes (0: all at once): each decoded packet sent again as a frame, one
// empty entry per frame of unknown type. Stops at a bad length, where
// receivers close the connection.
std::vector<std::vector<uint8_t>> Receive(const uint8_t* data, size_t size, size_t step, bool* badLength) {
  std::vector<std::vector<uint8_t>> out;
  ByteBuffer receive;
  *badLength = false;
  for (size_t at = 0; at < size && !*badLength;) {
    const size_t piece = step == 0 || size - at < step ? size - at : step;
    receive.WriteBytes(data + at, piece);
    at += piece;
    for (;;) {
      DecodedFrame frame = DecodeFrame(receive, kHostFrameLimit);
      if (frame.status == FrameStatus::kIncomplete) break;
      if (frame.status == FrameStatus::kBadLength) {
        FUZZ_CHECK(receive.Size() == 0);
        *badLength = true;
        break;
      }
      if (frame.status == FrameStatus::kUnknownType) {
        FUZZ_CHECK(frame.packet == nullptr);
        out.emplace_back();
        continue;
      }
      FUZZ_CHECK(frame.packet != nullptr);
      std::unique_ptr<Packet> copy = CopyFields(*frame.packet);
      FUZZ_CHECK(copy != nullptr);
      out.push_back(FrameBytes(*copy));
    }
    // A receiver never holds more than one frame's worth of unread bytes.
    FUZZ_CHECK(receive.Unread() < kHostFrameLimit + piece);
    receive.Compact();
  }
  return out;
}

// A frame the host sent reads back as the same packet: decoding it and
// encoding the fields again gives the same bytes.
void CheckResent(const std::vector<uint8_t>& frame) {
  ByteBuffer receive;
  receive.WriteBytes(frame.data(), frame.size());
  DecodedFrame decoded = DecodeFrame(receive, UINT32_MAX);
  FUZZ_CHECK(decoded.status == FrameStatus::kPacket);
  std::unique_ptr<Packet> copy = CopyFields(*decoded.packet);
  FUZZ_CHECK(FrameBytes(*copy) == frame);
}

}  // namespace
}  // namespace vantu

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantu;
  bool badWhole = false, badInPieces = false;
  const auto whole = Receive(data, size, 0, &badWhole);
  const auto inPieces = Receive(data, size, 3, &badInPieces);
  FUZZ_CHECK(whole == inPieces);
  FUZZ_CHECK(badWhole == badInPieces);
  for (const auto& frame : whole) {
    if (!frame.empty()) CheckResent(frame);
  }
  return 0;
}
