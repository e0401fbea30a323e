#pragma once

#include <cstdint>

namespace vantu {

// The facts of the terminal-host protocol that the host, the terminals and
// the tests share: ports, identification texts, receipt codes.

// The host's TCP port for terminals (a system-chosen one when it is busy;
// discovery announces the one in use) and the UDP port of LAN discovery.
constexpr uint16_t kTerminalTcpPort = 8136;
constexpr uint16_t kDiscoveryUdpPort = 8436;

// Identification texts: a terminal's AuthorizePacket tag and discovery
// probe, the host's answer to both.
extern const char kClientTag[];  // "VANTUCLIENT"
extern const char kHostTag[];    // "VANTUHOST"
// The tag of the host's discovery answer to a datagram that is not a probe.
extern const char kWrongProbeTag[];  // "Error Key"

// The request a ReceiptPacket answers (its requestType).
enum ReceiptRequest : uint16_t {
  kReceiptForOther = 0,           // a request without a specific answer
  kReceiptForVerification = 1,    // an AccountPacket with verify true
  kReceiptForIdentification = 2,  // an AuthorizePacket
};

// The result codes of a ReceiptPacket.
enum ReceiptResult : uint8_t {
  kResultVerified = 1,                // verified; the host holds offline data for the account
  kResultIdentificationRejected = 2,  // the tag was not kClientTag
  kResultNoSuchAccount = 4,           // no offline account of that user name
  kResultWrongPassword = 5,           // user name known, password wrong
  kResultNoOfflineData = 6,           // verified, but the host holds no data for the account
  kResultNoSpecificAnswer = 7,        // account saved, unknown command, a packet terminals do not send
};

}  // namespace vantu
