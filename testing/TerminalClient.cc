/*
 * The test's side of a terminal connection over IPv4 loopback. Connect opens a TCP socket, and
 * StartTls may add a TLS session over it. Send frames packets, while ReadMore feeds received plain
 * bytes into receive_, from which Receive decodes frames. Close, called by the destructor and at
 * the start of Connect, drops the socket, the buffered bytes and the session.
 */
#include "testing/TerminalClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "protocol/Frame.h"

namespace vantu {

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

TerminalClient::~TerminalClient() { Close(); }

bool TerminalClient::Connect(uint16_t port, const char* from) {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // Binding to `from` with port 0 sets the source address the host sees while the system picks the
  // port; a bad address or a failed bind closes the socket.
  if (from != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      Close();
      return false;
    }
  }
  // TCP_NODELAY sends small frames at once instead of letting Nagle's algorithm hold them back.
  int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address = Loopback(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Close();
    return false;
  }
  return true;
}

bool TerminalClient::StartTls(int timeoutMs) {
  tls_ = std::make_unique<TlsSession>(TlsContext::ForClient());
  std::vector<uint8_t> hello;
  // The client hello goes out first. The loop then reads until the handshake completes, each
  // ReadMore passing the server's records to the session and sending back whatever it produces.
  if (!tls_->Start(&hello) || !SendRaw(hello)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!tls_->established()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // The time left shrinks each round, so the whole handshake shares one timeout.
    if (left <= 0 || !ReadMore(static_cast<int>(left))) return false;
  }
  return true;
}

void TerminalClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Clearing receive_ and the session keeps bytes from an old connection from being decoded as
  // frames on the next.
  receive_.Clear();
  tls_.reset();
}

bool TerminalClient::SendBytes(const std::vector<uint8_t>& bytes) {
  if (!tls_) return SendRaw(bytes);
  std::vector<uint8_t> records;
  return tls_->Send(bytes.data(), bytes.size(), &records) && SendRaw(records);
}

bool TerminalClient::ReadMore(int timeoutMs) {
  if (timeoutMs >= 0) {
    pollfd p{fd_, POLLIN, 0};
    // A negative timeout skips the poll, so recv blocks until data or end of stream.
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
  }
  if (chunk_.empty()) chunk_.resize(1 << 20);
  ssize_t n = ::recv(fd_, chunk_.data(), chunk_.size(), 0);
  if (n <= 0) return false;
  if (!tls_) {
    receive_.WriteBytes(chunk_.data(), static_cast<size_t>(n));
    return true;
  }
  std::vector<uint8_t> plain, output;
  // With TLS only decrypted bytes reach receive_; records the session wants sent go out first, and
  // the session's open state becomes the result.
  const bool open = tls_->Receive(chunk_.data(), static_cast<size_t>(n), &plain, &output);
  if (!output.empty() && !SendRaw(output)) return false;
  receive_.WriteBytes(plain.data(), plain.size());
  return open;
}

bool TerminalClient::SendRaw(const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool TerminalClient::Send(Packet& packet) { return SendBytes(FrameBytes(packet)); }

std::unique_ptr<Packet> TerminalClient::Receive(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    DecodedFrame frame = DecodeFrame(receive_, UINT32_MAX);
    if (frame.status == FrameStatus::kPacket) return std::move(frame.packet);
    if (frame.status == FrameStatus::kBadLength) return nullptr;
    if (frame.status == FrameStatus::kUnknownType) continue;
    // left stays -1 for a negative timeoutMs, so ReadMore then blocks with no deadline.
    int left = -1;
    if (timeoutMs >= 0) {
      left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) return nullptr;
    }
    if (!ReadMore(left)) return nullptr;
  }
}

std::unique_ptr<ReceiptPacket> TerminalClient::Verify(const std::string& user, const std::string& password,
                                                      int timeoutMs) {
  AccountPacket account(user, password, "", true);
  if (!Send(account)) return nullptr;
  std::unique_ptr<Packet> answer = Receive(timeoutMs);
  if (!answer || answer->type != kReceiptPacket) return nullptr;
  return std::unique_ptr<ReceiptPacket>(static_cast<ReceiptPacket*>(answer.release()));
}

bool TerminalClient::WaitForClose(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  uint8_t byte;
  // Readable plus recv returning 0 or an error means the peer closed; a byte of data returns false
  // instead.
  return ::recv(fd_, &byte, 1, 0) <= 0;
}

std::vector<uint8_t> FrameBytes(Packet& packet) {
  auto frame = EncodeFrame(packet);
  return std::vector<uint8_t>(frame->Data(), frame->Data() + frame->Size());
}

std::string UdpExchange(uint16_t port, const std::string& datagram, int timeoutMs) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  sockaddr_in address = Loopback(port);
  std::string answer;
  if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
      static_cast<ssize_t>(datagram.size())) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) > 0) {
      char buffer[256];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

bool TcpPortOpen(uint16_t port) {
  TerminalClient client;
  return client.Connect(port);
}

// Binding to port 0 lets the system choose a free loopback port; closing the socket at once leaves
// that port with no listener.
uint16_t ClosedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace vantu
