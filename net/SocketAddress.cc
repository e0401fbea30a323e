/*
 * Converts IPv4 or IPv6 address text to a socket address and back, and reads either end of an open
 * socket. Parse tries IPv4 first, then IPv6, and builds the result in a local value, so `*address`
 * is only written on success. PeerOf and LocalOf share ReadName, which accepts only the two IP
 * families. text and port use the stored family to choose which structure layout to read.
 */
#include "net/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace vantu {

namespace {
// What getpeername or getsockname tells of `socket`, when it is an IP address.
bool ReadName(int socket, int (*call)(int, sockaddr*, socklen_t*), sockaddr_storage* storage, socklen_t* length) {
  *length = sizeof *storage;
  // The call shrinks `*length` to the size it actually wrote. On failure errno stays set, which
  // callers such as SocketStream inspect for ENOTCONN.
  if (call(socket, reinterpret_cast<sockaddr*>(storage), length) != 0) return false;
  // A socket of any other family is read but still rejected, so text and port never meet a layout
  // they cannot handle.
  return storage->ss_family == AF_INET || storage->ss_family == AF_INET6;
}
}  // namespace

bool SocketAddress::Parse(const std::string& text, uint16_t port, SocketAddress* address) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  SocketAddress parsed;
  // inet_pton accepts only a full dotted quad, so "127.1" and text with a leading space fall
  // through to the IPv6 attempt and then fail.
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&parsed.storage_, &v4, sizeof v4);
    parsed.length_ = sizeof v4;
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&parsed.storage_, &v6, sizeof v6);
    parsed.length_ = sizeof v6;
  } else {
    return false;
  }
  *address = parsed;
  return true;
}

bool SocketAddress::PeerOf(int socket, SocketAddress* address) {
  SocketAddress read;
  if (!ReadName(socket, ::getpeername, &read.storage_, &read.length_)) return false;
  *address = read;
  return true;
}

bool SocketAddress::LocalOf(int socket, SocketAddress* address) {
  SocketAddress read;
  if (!ReadName(socket, ::getsockname, &read.storage_, &read.length_)) return false;
  *address = read;
  return true;
}

std::string SocketAddress::text() const {
  const void* raw = nullptr;
  // Any other family leaves `raw` null, and text then returns an empty string.
  if (family() == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr;
  if (family() == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr;
  // INET6_ADDRSTRLEN is also large enough for IPv4 text.
  char buffer[INET6_ADDRSTRLEN] = {};
  if (raw == nullptr || ::inet_ntop(family(), raw, buffer, sizeof buffer) == nullptr) return std::string();
  return buffer;
}

uint16_t SocketAddress::port() const {
  // Parse stored the port with htons, so ntohs gives back the number that was passed in.
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
  return 0;
}

}  // namespace vantu
