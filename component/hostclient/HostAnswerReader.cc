/*
 * Maps one packet from the host to what a waiting operation learns: authorize packets by their
 * tag, receipts by their request type; every other packet, and a receipt of any other request,
 * leaves the answer at kNone.
 */
#include "component/hostclient/HostAnswerReader.h"

#include "protocol/TerminalProtocol.h"

namespace vantu {

HostAnswer ReadHostAnswer(const Packet& packet) {
  HostAnswer answer;
  switch (packet.type) {
    case kAuthorizePacket:
      // The downcast rests on the type field naming the packet's class.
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
    default:
      break;
  }
  return answer;
}

}  // namespace vantu
