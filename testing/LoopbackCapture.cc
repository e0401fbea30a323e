/*
 * A thread reads raw frames off the loopback interface through a packet socket. It parses their
 * Ethernet, IPv4 and TCP headers and appends the payload of each segment whose source or
 * destination port is the watched one to a single string. Stop ends the thread, closes the socket
 * and returns that string.
 */
#include "testing/LoopbackCapture.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace vantu {

namespace {

constexpr size_t kEthernetHeader = 14;

// Big-endian 16-bit read, the byte order of network headers.
uint16_t Be16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

}  // namespace

LoopbackCapture::LoopbackCapture(uint16_t port) : port_(port) {
  socket_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (socket_ < 0) return;
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(ETH_P_ALL);
  address.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
  int buffer = 8 << 20;
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  // Index 0 means "lo" was not found. On that or a failed bind the socket is closed, so
  // capturing() reports false and no thread starts.
  if (address.sll_ifindex == 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket_);
    socket_ = -1;
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

LoopbackCapture::~LoopbackCapture() { Stop(); }

std::string LoopbackCapture::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return payloads_;
}

void LoopbackCapture::Run() {
  // Loopback segments may be far larger than an Ethernet frame.
  std::vector<uint8_t> frame(256 * 1024);
  while (!stop_) {
    pollfd wait{socket_, POLLIN, 0};
    // A 20 ms poll lets the loop see stop_ soon even with no traffic.
    if (::poll(&wait, 1, 20) <= 0) continue;
    const ssize_t got = ::recv(socket_, frame.data(), frame.size(), MSG_DONTWAIT);
    if (got < static_cast<ssize_t>(kEthernetHeader + 20)) continue;
    const uint8_t* ip = frame.data() + kEthernetHeader;
    if (Be16(frame.data() + 12) != ETH_P_IP || (ip[0] >> 4) != 4 || ip[9] != IPPROTO_TCP) continue;
    const size_t ipHeader = (ip[0] & 0x0f) * 4u;
    // The payload ends at the IPv4 total length, clipped to the bytes received: a total length of
    // 60 with 20-byte IP and 32-byte TCP headers leaves 8 bytes.
    const size_t ipLength = std::min<size_t>(Be16(ip + 2), static_cast<size_t>(got) - kEthernetHeader);
    if (ipLength < ipHeader + 20) continue;
    const uint8_t* tcp = ip + ipHeader;
    if (Be16(tcp) != port_ && Be16(tcp + 2) != port_) continue;
    const size_t tcpHeader = (tcp[12] >> 4) * 4u;
    if (ipLength < ipHeader + tcpHeader) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    payloads_.append(reinterpret_cast<const char*>(tcp + tcpHeader), ipLength - ipHeader - tcpHeader);
  }
}

}  // namespace vantu
