#include "discovery/BroadcastServer.h"

#include <arpa/inet.h>
#include <glog/logging.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "discovery/DiscoveryDatagram.h"

namespace vantu {

namespace {

// At most kMaxDiscoveryDatagram bytes are taken from a datagram; a longer
// one does not fit and is a failed receive.
constexpr size_t kMaxDatagram = kMaxDiscoveryDatagram;
constexpr size_t kReceiveBufferSize = kMaxDatagram + 1;

std::atomic<uint16_t> announcedPort{kTerminalTcpPort};

}  // namespace

BroadcastServer::BroadcastServer(uint16_t udpPort, uint32_t bindAddress)
    : udpPort_(udpPort), bindAddress_(bindAddress) {}

BroadcastServer::~BroadcastServer() { Stop(); }

void BroadcastServer::SetPort(uint16_t port) { announcedPort.store(port); }

uint16_t BroadcastServer::GetPort() { return announcedPort.load(); }

bool BroadcastServer::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (receiveThread_.joinable()) return true;
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) {
    LOG(ERROR) << "broadcast socket create failure";
    return false;
  }
  int on = 1;
  if (setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
    LOG(ERROR) << "set broadcast socket error";
    CloseDescriptors();
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(bindAddress_);
  address.sin_port = htons(udpPort_);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    LOG(ERROR) << "bind broadcast socket error";
    CloseDescriptors();
    return false;
  }
  socklen_t length = sizeof(address);
  getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
  localPort_ = ntohs(address.sin_port);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    LOG(ERROR) << "broadcast socket create failure";
    CloseDescriptors();
    return false;
  }
  // The thread gets the descriptors as values: they stay open until it has
  // been joined.
  receiveThread_ = std::thread(&BroadcastServer::ReceiveLoop, socket_, wakeFd_, localPort_);
  return true;
}

void BroadcastServer::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (receiveThread_.joinable()) {
    uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    receiveThread_.join();
  }
  CloseDescriptors();
}

uint16_t BroadcastServer::LocalPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return localPort_;
}

void BroadcastServer::CloseDescriptors() {
  if (socket_ >= 0) close(socket_);
  if (wakeFd_ >= 0) close(wakeFd_);
  socket_ = -1;
  wakeFd_ = -1;
  localPort_ = 0;
}

void BroadcastServer::ReceiveLoop(int socket, int wakeFd, uint16_t localPort) {
  // Answers go to whatever address a datagram claims to come from: a budget
  // keeps a spoofed flood from turning the host into a datagram source.
  TokenBucket budget(kAnswersPerSecond, kAnswerBurst);
  for (;;) {
    pollfd waits[2] = {{socket, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      LOG(ERROR) << "read broadcast socket data error";
      return;  // poll itself is broken: waiting again would spin
    }
    if (waits[1].revents != 0) return;
    if ((waits[0].revents & POLLNVAL) != 0) return;
    if (waits[0].revents != 0) AnswerOne(socket, localPort, &budget);
  }
}

void BroadcastServer::AnswerOne(int socket, uint16_t localPort, TokenBucket* budget) {
  char buffer[kReceiveBufferSize] = {};
  sockaddr_in sender{};
  socklen_t senderLength = sizeof(sender);
  // MSG_TRUNC makes the result the datagram's real length, so a datagram
  // that did not fit is recognised.
  ssize_t received = recvfrom(socket, buffer, kMaxDatagram, MSG_TRUNC | MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (received < 0 || static_cast<size_t>(received) > kMaxDatagram) {
    LOG(ERROR) << "read broadcast socket data error";
    return;
  }
  // Terminals probe from a port of their own. A datagram from the discovery
  // port is another host's answer (or made to look like one): answering it
  // would start an endless exchange between two hosts.
  if (ntohs(sender.sin_port) == localPort) return;
  if (!budget->Take(TokenBucket::Clock::now())) return;
  // The buffer was cleared and holds at most 127 bytes: it is a terminated
  // text, which ends at the first zero byte received.
  const std::string answer = DiscoveryAnswer(buffer, GetPort());
  sendto(socket, answer.c_str(), answer.size() + 1, MSG_DONTWAIT,
         reinterpret_cast<sockaddr*>(&sender), senderLength);
}

}  // namespace vantu
