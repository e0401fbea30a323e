/*
 * Builds the sd_notify status text for each service state and sends it as one datagram to the Unix
 * socket named at construction, which FromEnvironment takes from NOTIFY_SOCKET.
 */
#include "platform/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/FileDescriptor.h"

namespace vantu {

ServiceNotify ServiceNotify::FromEnvironment() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  // An unset variable gives an empty name, which Send refuses.
  return ServiceNotify(name == nullptr ? std::string() : std::string(name));
}

std::string ServiceNotify::MessageFor(ServiceState state) {
  switch (state) {
    case ServiceState::kStartPending:
      return "STATUS=Start pending";
    case ServiceState::kRunning:
      return "READY=1\nSTATUS=Running";
    case ServiceState::kStopPending:
      return "STOPPING=1\nSTATUS=Stop pending";
    case ServiceState::kStopped:
      return "STATUS=Stopped";
  }
  // A value outside the enumerators falls through to an empty message.
  return std::string();
}

bool ServiceNotify::Report(ServiceState state) const { return Send(MessageFor(state)); }

bool ServiceNotify::Send(const std::string& message) const {
  sockaddr_un address;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  // Only absolute paths and abstract names are valid notification sockets.
  if (socketName_.size() < 2 || socketName_.size() >= sizeof(address.sun_path)) return false;
  if (socketName_[0] != '/' && socketName_[0] != '@') return false;
  std::memcpy(address.sun_path, socketName_.data(), socketName_.size());
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  // The length counts the name's bytes only; for an abstract name every byte within it is part of
  // the name.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName_.size());

  const FileDescriptor fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; a short send counts as failure.
  const ssize_t sent = ::sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
  return sent == static_cast<ssize_t>(message.size());
}

}  // namespace vantu
