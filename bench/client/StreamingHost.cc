/*
 * A minimal host on loopback that streams a huge database frame while it builds it. One thread
 * answers discovery probes on the UDP discovery port with kHostTag, a colon and the port of a TCP
 * listener bound to a system-chosen loopback port. Another thread accepts terminals one at a time
 * and answers each decoded frame: an authorize gets the host's authorize, an account gets a
 * verified receipt, and any command gets the database frame. Both threads poll in short slices and
 * leave once stopping_ is set, which the destructor does before joining them.
 */
#include "bench/client/StreamingHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Packet.h"
#include "protocol/TerminalProtocol.h"

namespace vantu {
namespace {

// A thread sees stopping_ within about one poll slice while it waits for input.
constexpr int kPollMs = 100;
// The body goes out in 1 MiB blocks. For a 1 GiB frame, databaseBytes_ is 2^30 minus the header,
// so that is 1023 full blocks and one last block short by the header's size.
constexpr size_t kBlock = 1 << 20;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a terminal that hangs up mid-transfer give an error return here instead
    // of a SIGPIPE that would end the benchmark.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendPacket(int fd, Packet& packet) {
  const std::vector<uint8_t> frame = EncodeFrame(packet)->Release();
  return SendAll(fd, frame.data(), frame.size());
}

// Waits until `fd` is readable or the host stops; false when it stops.
bool Readable(int fd, const std::atomic<bool>& stopping) {
  // Timeouts and poll errors just poll again, so false means only that the host is stopping.
  while (!stopping.load()) {
    pollfd wait = {fd, POLLIN, 0};
    if (::poll(&wait, 1, kPollMs) > 0) return true;
  }
  return false;
}

}  // namespace

StreamingHost::StreamingHost(uint64_t databaseBytes) : databaseBytes_(databaseBytes) {
  udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in discovery = Loopback(kDiscoveryUdpPort);
  if (udp_ >= 0 && ::bind(udp_, reinterpret_cast<sockaddr*>(&discovery), sizeof discovery) != 0) {
    ::close(udp_);
    udp_ = -1;
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Binding port 0 lets the system pick a free port; getsockname reads it back into `any`.
  sockaddr_in any = Loopback(0);
  socklen_t length = sizeof any;
  if (listener_ >= 0 && (::bind(listener_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
                         ::listen(listener_, 4) != 0 ||
                         ::getsockname(listener_, reinterpret_cast<sockaddr*>(&any), &length) != 0)) {
    ::close(listener_);
    listener_ = -1;
  }
  if (!ok()) return;
  // Set before the threads start, since AnswerProbes builds its answer from it.
  port_ = ntohs(any.sin_port);
  probes_ = std::thread([this] { AnswerProbes(); });
  terminals_ = std::thread([this] { ServeTerminals(); });
}

StreamingHost::~StreamingHost() {
  // Set first so both loops leave; the sockets are closed only after the joins, so no thread uses
  // a closed descriptor.
  stopping_ = true;
  if (probes_.joinable()) probes_.join();
  if (terminals_.joinable()) terminals_.join();
  if (udp_ >= 0) ::close(udp_);
  if (listener_ >= 0) ::close(listener_);
}

void StreamingHost::AnswerProbes() {
  const std::string answer = std::string(kHostTag) + ":" + std::to_string(port_);
  while (Readable(udp_, stopping_)) {
    char probe[128];
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    if (::recvfrom(udp_, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&sender), &length) <= 0) continue;
    ::sendto(udp_, answer.c_str(), answer.size() + 1, 0, reinterpret_cast<sockaddr*>(&sender), length);
  }
}

void StreamingHost::ServeTerminals() {
  while (Readable(listener_, stopping_)) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Serving inline means a second terminal waits in the listen backlog until this one's
    // connection ends.
    Serve(fd);
    ::close(fd);
  }
}

void StreamingHost::Serve(int fd) {
  ByteBuffer received;
  std::vector<uint8_t> chunk(4096);
  // Bytes pile up in `received` until whole frames can be decoded, and frames are limited to 4096
  // bytes. A bad length or a failed send drops the connection, and an incomplete frame waits for
  // more bytes.
  while (Readable(fd, stopping_)) {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n <= 0) return;
    received.WriteBytes(chunk.data(), static_cast<size_t>(n));
    for (;;) {
      DecodedFrame frame = DecodeFrame(received, 4096);
      if (frame.status == FrameStatus::kBadLength) return;
      if (frame.status == FrameStatus::kIncomplete) break;
      if (frame.status != FrameStatus::kPacket) continue;
      bool sent = true;
      if (frame.packet->type == kAuthorizePacket) {
        AuthorizePacket welcome(kHostTag);
        sent = SendPacket(fd, welcome);
      } else if (frame.packet->type == kAccountPacket) {
        ReceiptPacket verdict(kReceiptForVerification, kResultVerified);
        sent = SendPacket(fd, verdict);
      } else if (frame.packet->type == kCommandPacket) {
        sent = SendDatabase(fd);
      }
      if (!sent) return;
    }
    received.Compact();
  }
}

bool StreamingHost::SendDatabase(int fd) {
  ByteBuffer header;
  // The header carries the full body length before any body byte exists, and each block is then
  // filled from DatabaseByte, so the host never holds more than one block of the database.
  if (!WriteFrameHeader(header, kSqliteFilePacket, databaseBytes_)) return false;
  if (!SendAll(fd, header.Data(), header.Size())) return false;
  std::vector<uint8_t> block(kBlock);
  for (uint64_t offset = 0; offset < databaseBytes_ && !stopping_.load();) {
    const size_t size = databaseBytes_ - offset < kBlock ? static_cast<size_t>(databaseBytes_ - offset) : kBlock;
    for (size_t i = 0; i < size; ++i) block[i] = DatabaseByte(offset + i);
    if (!SendAll(fd, block.data(), size)) return false;
    offset += size;
  }
  return true;
}

}  // namespace vantu
