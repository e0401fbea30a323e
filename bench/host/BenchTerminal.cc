/*
 * A blocking loopback TCP client for benchmarks. Receive first decodes what is already buffered,
 * and reads more only when the frame is incomplete.
 */
#include "bench/host/BenchTerminal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/Frame.h"

namespace vantu {

BenchTerminal::~BenchTerminal() {
  if (fd_ >= 0) ::close(fd_);
}

bool BenchTerminal::Connect(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool BenchTerminal::SendFrame(const std::vector<uint8_t>& frame) {
  size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. Partial sends
    // resume at the offset reached.
    ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::unique_ptr<Packet> BenchTerminal::Receive() {
  for (;;) {
    // Bytes already buffered are decoded first, so an answer that arrived with the previous read
    // is returned without another recv.
    DecodedFrame frame = DecodeFrame(receive_, UINT32_MAX);
    if (frame.status == FrameStatus::kPacket) return std::move(frame.packet);
    if (frame.status != FrameStatus::kIncomplete) return nullptr;
    // The 1 MiB (1 << 20) read buffer is allocated on the first read only and reused after that.
    if (chunk_.empty()) chunk_.resize(1 << 20);
    ssize_t n = ::recv(fd_, chunk_.data(), chunk_.size(), 0);
    // Both a peer close (0) and an error (-1) end with null.
    if (n <= 0) return nullptr;
    receive_.WriteBytes(chunk_.data(), static_cast<size_t>(n));
  }
}

std::vector<uint8_t> FrameOf(Packet& packet) {
  auto frame = EncodeFrame(packet);
  return std::vector<uint8_t>(frame->Data(), frame->Data() + frame->Size());
}

}  // namespace vantu
