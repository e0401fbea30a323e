/*
 * Builds the host's answer to a received datagram and reads the announced port back out of an
 * answer, both on zero-terminated text.
 */
#include "discovery/DiscoveryDatagram.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "protocol/TerminalProtocol.h"

namespace vantu {

std::string DiscoveryAnswer(const char* received, uint16_t port) {
  const bool probe = std::strcmp(received, kClientTag) == 0;
  std::string answer = probe ? kHostTag : kWrongProbeTag;
  return answer + ":" + std::to_string(port);
}

bool ReadDiscoveryAnswer(const char* received, int* port) {
  const char* colon = std::strchr(received, ':');
  if (colon == nullptr) return false;
  long value = std::strtol(colon + 1, nullptr, 10);
  *port = value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : static_cast<int>(value);
  return true;
}

}  // namespace vantu
