#pragma once

#include <string>

namespace vantu {

// Where the demo's client runs: in a network namespace of its own joined to
// this machine's namespace by a veth link (a real LAN broadcast between
// client and host, and nothing on this machine's adapters), or, where
// namespaces cannot be made (not root, no "ip"), on the loopback.
class DemoNetwork {
 public:
  DemoNetwork();
  ~DemoNetwork();
  DemoNetwork(const DemoNetwork&) = delete;
  DemoNetwork& operator=(const DemoNetwork&) = delete;

  bool namespaced() const { return namespaced_; }
  // Why there is no namespace ("" when there is one).
  const std::string& reason() const { return reason_; }
  // The host's address as the client reaches it, and where the cloud listens.
  std::string HostAddress() const { return namespaced_ ? kHostSide : "127.0.0.1"; }
  // The namespace's name, for "ip netns exec".
  std::string Name() const { return name_; }

 private:
  static constexpr const char* kHostSide = "10.213.77.1";
  static constexpr const char* kClientSide = "10.213.77.2";

  bool namespaced_ = false;
  std::string reason_;
  std::string name_;
  std::string hostLink_;
};

}  // namespace vantu
