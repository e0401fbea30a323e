// Discovery datagrams: the host's answer to whatever a datagram holds, the
// terminal's reading of whatever answer comes, and the parsing of the probe
// address setting. Each side sees at most 127 bytes in a zeroed buffer, as
// its receive gives them. Properties: only the exact probe gets the host's
// tag; every answer the host sends is one a terminal reads with the port
// it announced.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "discovery/BroadcastClient.h"
#include "discovery/DiscoveryDatagram.h"
#include "fuzz/FuzzSupport.h"
#include "protocol/TerminalProtocol.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantu::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantu;
  char buffer[kMaxDiscoveryDatagram + 1] = {};
  std::memcpy(buffer, data, size < kMaxDiscoveryDatagram ? size : kMaxDiscoveryDatagram);

  // The port is the input's first two bytes, so that every port is tried.
  const uint16_t port = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : kTerminalTcpPort;
  const std::string answer = DiscoveryAnswer(buffer, port);
  FUZZ_CHECK(answer.size() + 1 <= kMaxDiscoveryDatagram);
  FUZZ_CHECK((answer.rfind(kHostTag, 0) == 0) == (std::strcmp(buffer, kClientTag) == 0));
  int announced = -1;
  FUZZ_CHECK(ReadDiscoveryAnswer(answer.c_str(), &announced));
  FUZZ_CHECK(announced == port);

  int read = -1;
  const bool host = ReadDiscoveryAnswer(buffer, &read);
  FUZZ_CHECK(host == (std::strchr(buffer, ':') != nullptr));

  // The same bytes as the "ProbeAddresses" setting.
  for (const BroadcastDestination& destination : BroadcastClient::ParseAddressList(buffer, port)) {
    FUZZ_CHECK(!destination.address.empty());
    FUZZ_CHECK(destination.port == port);
  }
  return 0;
}
