#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/ByteBuffer.h"
#include "protocol/Packet.h"

namespace vantu {

// A terminal's side of the packet protocol for tests and benchmarks: a
// blocking TCP connection to 127.0.0.1 (no Nagle delay) that sends packets or
// raw bytes and reads frames. Not thread-safe: one terminal per thread.
class TerminalClient {
 public:
  TerminalClient() = default;
  ~TerminalClient();
  TerminalClient(const TerminalClient&) = delete;
  TerminalClient& operator=(const TerminalClient&) = delete;

  // Connects to 127.0.0.1:`port`, from the loopback address `from` when
  // given (127.0.0.x: another peer address on the same machine).
  bool Connect(uint16_t port, const char* from = nullptr);
  void Close();
  bool Send(Packet& packet);
  bool SendBytes(const std::vector<uint8_t>& bytes);
  // The next packet, or null when none arrives within `timeoutMs` (a
  // negative wait: for as long as it takes) or the connection ends.
  std::unique_ptr<Packet> Receive(int timeoutMs = 5000);
  // True when the host closes the connection within `timeoutMs`.
  bool WaitForClose(int timeoutMs);

 private:
  int fd_ = -1;
  ByteBuffer receive_;
  std::vector<uint8_t> chunk_;  // read buffer, allocated on the first read
};

// Frames of a packet as bytes.
std::vector<uint8_t> FrameBytes(Packet& packet);

// A one-shot UDP exchange on loopback: sends `datagram` to 127.0.0.1:`port`
// and returns the answer ("" when none arrives within `timeoutMs`).
std::string UdpExchange(uint16_t port, const std::string& datagram, int timeoutMs);

// True when something accepts TCP connections on 127.0.0.1:`port`.
bool TcpPortOpen(uint16_t port);

// A loopback TCP port on which nothing listens (one the system just handed
// out and took back).
uint16_t ClosedLoopbackPort();

}  // namespace vantu
