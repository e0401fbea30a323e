#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include "platform/TokenBucket.h"
#include "protocol/TerminalProtocol.h"

namespace vantu {

// The host's LAN discovery responder: a UDP socket on all interfaces and a
// receive thread that answers every probe datagram with the TCP port the
// host serves on. A probe "VANTUCLIENT" (and its zero byte) is answered
// "VANTUHOST:<port>" and a zero byte; any other datagram of at most 127
// bytes is answered "Error Key:<port>" and a zero byte; a longer datagram
// is a failed receive, logged and not answered. Two kinds of datagram get
// no answer at all: one sent from the discovery port itself (another host's
// answer, which would otherwise be answered back and forth for ever), and
// any beyond the answer budget (kAnswersPerSecond on average, bursts of
// kAnswerBurst), so that spoofed datagrams cannot make the host flood an
// address.
//
// Threads: Start and Stop are called by the owner (one thread at a time);
// SetPort from any thread. The receive thread only reads the announced port.
class BroadcastServer {
 public:
  static constexpr double kAnswersPerSecond = 100;
  static constexpr double kAnswerBurst = 200;


  // `udpPort` is the port probes arrive on (0: the system chooses, for
  // tests; see LocalPort). `bindAddress` (IPv4, host byte order) is the
  // address it is bound to: 0, all interfaces, except in tests that play
  // two machines on one loopback.
  explicit BroadcastServer(uint16_t udpPort = kDiscoveryUdpPort, uint32_t bindAddress = 0);
  // Stops the responder when it still runs.
  ~BroadcastServer();

  BroadcastServer(const BroadcastServer&) = delete;
  BroadcastServer& operator=(const BroadcastServer&) = delete;

  // The TCP port every answer announces; one value for the whole process,
  // kTerminalTcpPort until set. Takes effect with the next answer.
  static void SetPort(uint16_t port);
  static uint16_t GetPort();

  // Opens the socket (broadcast allowed, bound to the address and UDP port)
  // and starts the receive thread. false, with an ERROR line in the log,
  // when the socket cannot be set up. true at once when already started.
  bool Start();

  // Ends the receive thread (waking it, never cutting it off) and closes
  // the socket. Does nothing when not started, or a second time.
  void Stop();

  // The UDP port bound by Start; 0 while stopped.
  uint16_t LocalPort() const;

 private:
  // Answers datagrams on `socket` (bound to `localPort`) until `wakeFd`
  // becomes readable.
  static void ReceiveLoop(int socket, int wakeFd, uint16_t localPort);
  static void AnswerOne(int socket, uint16_t localPort, TokenBucket* budget);
  void CloseDescriptors();

  const uint16_t udpPort_;
  const uint32_t bindAddress_;

  mutable std::mutex mutex_;  // guards the fields below
  int socket_ = -1;
  int wakeFd_ = -1;  // eventfd that tells the receive thread to end
  uint16_t localPort_ = 0;
  std::thread receiveThread_;
};

}  // namespace vantu
