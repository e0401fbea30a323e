#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/tls/TlsSession.h"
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
  // Turns the connection into the link's second version: runs the TLS
  // handshake (at most `timeoutMs`); every later send and receive goes
  // through the session. false when the handshake fails.
  bool StartTls(int timeoutMs = 5000);
  // The fingerprint of the host's certificate once StartTls succeeded.
  std::string HostFingerprint() const { return tls_ ? tls_->PeerFingerprint() : std::string(); }
  void Close();
  bool Send(Packet& packet);
  bool SendBytes(const std::vector<uint8_t>& bytes);
  // The next packet, or null when none arrives within `timeoutMs` (a
  // negative wait: for as long as it takes) or the connection ends.
  std::unique_ptr<Packet> Receive(int timeoutMs = 5000);
  // Sends an offline verification of `user` and `password` (an account
  // packet with verify set) and returns the host's receipt; null when the
  // send failed or no receipt came within `timeoutMs`.
  std::unique_ptr<ReceiptPacket> Verify(const std::string& user, const std::string& password, int timeoutMs = 5000);
  // True when the host closes the connection within `timeoutMs`.
  bool WaitForClose(int timeoutMs);

 private:
  int fd_ = -1;
  ByteBuffer receive_;
  // Writes `bytes` as they are.
  bool SendRaw(const std::vector<uint8_t>& bytes);
  // Reads what arrives within `timeoutMs` (negative: waits as long as it
  // takes) into the receive buffer, decrypted on a TLS connection. false
  // when nothing came or the connection (or its session) ended.
  bool ReadMore(int timeoutMs);

  std::vector<uint8_t> chunk_;  // read buffer, allocated on the first read
  std::unique_ptr<TlsSession> tls_;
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
