#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantu {

// The texts of LAN discovery, apart from the sockets that carry them.
//
// Both sides receive a datagram of at most kMaxDiscoveryDatagram bytes into
// a zeroed buffer one byte longer, so what arrived always reads as a
// terminated text that ends at its first zero byte.
constexpr std::size_t kMaxDiscoveryDatagram = 127;

// The host's answer to the datagram text `received` (terminated, at most
// kMaxDiscoveryDatagram bytes before its zero): "VANTUHOST:<port>" to the
// probe "VANTUCLIENT", "Error Key:<port>" to anything else. The answer is
// sent with its terminating zero byte.
std::string DiscoveryAnswer(const char* received, uint16_t port);

// Reads a host's answer (terminated text): true when it contains ":", with
// *port the decimal number after the first ":" (0 when none; clamped to the
// range of int). The answer's tag is not checked.
bool ReadDiscoveryAnswer(const char* received, int* port);

}  // namespace vantu
