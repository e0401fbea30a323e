#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace vantu {

// An IPv4 or IPv6 address with a port, in the form the socket calls take.
class SocketAddress {
 public:
  SocketAddress() = default;

  // Dotted IPv4 or IPv6 text (no name lookup) and `port`; false when `text`
  // is not such an address.
  static bool Parse(const std::string& text, uint16_t port, SocketAddress* address);
  // The peer, or the local end, of a connected (or bound) socket; false when
  // the system cannot tell.
  static bool PeerOf(int socket, SocketAddress* address);
  static bool LocalOf(int socket, SocketAddress* address);

  int family() const { return storage_.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t length() const { return length_; }

  // The address as dotted text (IPv4) or in IPv6's text form.
  std::string text() const;
  uint16_t port() const;

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

}  // namespace vantu
