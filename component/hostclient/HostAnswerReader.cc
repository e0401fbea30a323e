#include "component/hostclient/HostAnswerReader.h"

#include <utility>

#include "protocol/Frame.h"
#include "protocol/TerminalProtocol.h"

namespace vantu {

HostAnswer ReadHostAnswer(const Packet& packet) {
  HostAnswer answer;
  switch (packet.type) {
    case kAuthorizePacket:
      answer.kind = static_cast<const AuthorizePacket&>(packet).tag == kHostTag ? HostAnswer::Kind::kHost
                                                                                : HostAnswer::Kind::kNotHost;
      break;
    case kReceiptPacket: {
      const auto& receipt = static_cast<const ReceiptPacket&>(packet);
      if (receipt.requestType == kReceiptForVerification) {
        answer.kind = HostAnswer::Kind::kVerdict;
        answer.verdict = receipt.result;
      } else if (receipt.requestType == kReceiptForIdentification) {
        answer.kind = HostAnswer::Kind::kIdentificationRefused;
      }
      break;
    }
    case kSqliteFilePacket:
      answer.kind = HostAnswer::Kind::kDatabase;
      break;
    default:
      break;
  }
  return answer;
}

bool TakeHostFrames(ByteBuffer& buffer, const uint8_t* data, size_t length, uint32_t maxFrameLength,
                    std::vector<std::unique_ptr<Packet>>* packets) {
  buffer.WriteBytes(data, length);
  bool plausible = true;
  for (;;) {
    DecodedFrame frame = DecodeFrame(buffer, maxFrameLength);
    if (frame.status == FrameStatus::kIncomplete) break;
    if (frame.status == FrameStatus::kBadLength) {
      plausible = false;  // the buffer was emptied
      break;
    }
    if (frame.status == FrameStatus::kPacket) packets->push_back(std::move(frame.packet));
  }
  buffer.Compact();
  return plausible;
}

}  // namespace vantu
