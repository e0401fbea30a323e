#pragma once

// Test support: what crosses the loopback interface, read off a packet
// socket, as anyone on a LAN could read a link's bytes off the wire. Needs
// CAP_NET_RAW (the tests run in a network namespace of their own as root);
// a test without it skips.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vantu {

class LoopbackCapture {
 public:
  // Starts capturing the payload of every IPv4 TCP segment to or from
  // `port` on "lo".
  explicit LoopbackCapture(uint16_t port);
  ~LoopbackCapture();
  LoopbackCapture(const LoopbackCapture&) = delete;
  LoopbackCapture& operator=(const LoopbackCapture&) = delete;

  // false when no packet socket could be opened (no CAP_NET_RAW).
  bool capturing() const { return socket_ >= 0; }
  // Stops and returns the payloads seen, in the order seen (a segment on
  // loopback is seen leaving and arriving, so it may appear twice).
  std::string Stop();

 private:
  void Run();

  const uint16_t port_;
  int socket_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string payloads_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace vantu
