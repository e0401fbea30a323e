/*
 * Builds the demo's network namespace with the ip tool when constructed and removes it when
 * destroyed. Each failure leaves namespaced_ false with a reason in reason_, and the destructor
 * deletes only what it has names for.
 */
#include "demo/DemoNetwork.h"

#include <unistd.h>

#include "platform/Process.h"

namespace vantu {
namespace {

// Runs "ip", found on PATH, with all of its output sent to /dev/null; true only on exit status 0.
bool Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnOptions options;
  options.searchPath = true;
  options.stdoutFile = "/dev/null";
  options.stderrToStdout = true;
  return RunProcess(argv, options) == 0;
}

}  // namespace

DemoNetwork::DemoNetwork() {
  if (::geteuid() != 0) {
    reason_ = "not running as root";
    return;
  }
  // The process id makes every name unique to this run, and the link names stay short.
  name_ = "vantu-demo-" + std::to_string(::getpid());
  hostLink_ = "vd" + std::to_string(::getpid()) + "h";
  const std::string clientLink = "vd" + std::to_string(::getpid()) + "c";
  if (!Ip({"netns", "add", name_})) {
    reason_ = "\"ip netns add\" failed (no ip tool, or namespaces are not allowed here)";
    // Clearing the name keeps the destructor from deleting a namespace that was never made.
    name_.clear();
    return;
  }
  // The chain stops at the first failing step. hostLink_ is already set, so the destructor still
  // deletes a link that was made but only partly configured.
  namespaced_ = Ip({"link", "add", hostLink_, "type", "veth", "peer", "name", clientLink}) &&
                Ip({"link", "set", clientLink, "netns", name_}) &&
                Ip({"addr", "add", std::string(kHostSide) + "/24", "dev", hostLink_}) &&
                Ip({"link", "set", hostLink_, "up"}) &&
                Ip({"-n", name_, "addr", "add", std::string(kClientSide) + "/24", "dev", clientLink}) &&
                Ip({"-n", name_, "link", "set", clientLink, "up"}) && Ip({"-n", name_, "link", "set", "lo", "up"});
  if (!namespaced_) reason_ = "the veth link could not be set up";
}

DemoNetwork::~DemoNetwork() {
  if (!hostLink_.empty()) Ip({"link", "del", hostLink_});  // takes its peer with it
  if (!name_.empty()) Ip({"netns", "del", name_});
}

}  // namespace vantu
