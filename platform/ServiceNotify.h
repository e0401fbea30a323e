#pragma once

#include <string>

namespace vantu {

// States of a service as the service manager sees them.
enum class ServiceState {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

// Tells systemd about the service's state through the notification socket
// named by NOTIFY_SOCKET (the sd_notify protocol: one datagram of
// newline-separated assignments on a Unix datagram socket; a name starting
// with "@" is in the abstract namespace). Without that variable nothing is
// sent. Thread-safe; no state besides the socket name.
class ServiceNotify {
 public:
  // The socket named by NOTIFY_SOCKET; empty when it is unset.
  static ServiceNotify FromEnvironment();

  explicit ServiceNotify(std::string socketName) : socketName_(std::move(socketName)) {}

  // False when no socket is named or the datagram could not be sent.
  bool Report(ServiceState state) const;
  bool Send(const std::string& message) const;

  // The notification text of a state, e.g. "READY=1\nSTATUS=Running".
  static std::string MessageFor(ServiceState state);

 private:
  std::string socketName_;
};

}  // namespace vantu
