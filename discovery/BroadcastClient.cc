/*
 * Finds a discovery host on the LAN by sending a short UDP probe to a list of IPv4 destinations
 * and taking the first reply from a host not already tried. The destination list is fixed at
 * construction: given outright, parsed from a comma-separated address setting, or derived as each
 * adapter's directed broadcast address, with the limited broadcast address as the fallback. Probe
 * opens one broadcast-enabled socket with a receive timeout and walks the destinations up to
 * kProbePasses times. For each destination it calls ProbeOne, which sends the probe, reads
 * replies, skips those in passOver, and stores the winner in hostAddress_ and hostPort_ for the
 * accessors.
 */
#include "discovery/BroadcastClient.h"

#include <arpa/inet.h>
#include <glog/logging.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "discovery/DiscoveryDatagram.h"
#include "platform/Timing.h"

namespace vantu {

namespace {

// The probe: the client tag and its terminating zero byte.
const size_t kProbeSize = std::strlen(kClientTag) + 1;
constexpr size_t kMaxDatagram = kMaxDiscoveryDatagram;
// One byte more than recvfrom is allowed to fill, so the zero-initialised buffer always ends in a
// zero byte and the answer reads as a C string.
constexpr size_t kReceiveBufferSize = kMaxDatagram + 1;

std::vector<AdapterInfo> MachineAdapters() {
  std::vector<AdapterInfo> adapters;
  ListAdapters(&adapters);  // a failed enumeration leaves the list empty
  return adapters;
}

std::string DottedText(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  // The buffer starts zeroed, so if inet_ntop fails the result is an empty string.
  inet_ntop(AF_INET, &address, text, sizeof(text));
  return text;
}

}  // namespace

BroadcastClient::BroadcastClient(uint16_t udpPort)
    : destinations_(BuildDestinations(MachineAdapters(), udpPort)) {}

BroadcastClient::BroadcastClient(std::vector<BroadcastDestination> destinations)
    : destinations_(std::move(destinations)) {}

std::vector<BroadcastDestination> BroadcastClient::ParseAddressList(const std::string& list, uint16_t udpPort) {
  std::vector<BroadcastDestination> destinations;
  size_t start = 0;
  // Using <= lets a trailing comma or an empty list run one last time with an empty entry, which
  // is then dropped. For example, "a,,b" yields the entries "a", "" and "b".
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    entry.erase(0, entry.find_first_not_of(" \t"));
    // On an all-blank entry the first erase already empties it, and npos + 1 wraps to 0, so this
    // second erase removes nothing.
    entry.erase(entry.find_last_not_of(" \t") + 1);
    in_addr address{};
    if (!entry.empty() && inet_pton(AF_INET, entry.c_str(), &address) == 1) {
      destinations.push_back(BroadcastDestination{entry, udpPort});
    }
    start = end + 1;
  }
  return destinations;
}

std::vector<BroadcastDestination> BroadcastClient::SearchDestinations(const std::string& probeAddresses,
                                                                      const std::vector<AdapterInfo>& adapters,
                                                                      uint16_t udpPort) {
  if (!probeAddresses.empty()) {
    std::vector<BroadcastDestination> named = ParseAddressList(probeAddresses, udpPort);
    if (!named.empty()) return named;
    LOG(ERROR) << "The setting ProbeAddresses names no IPv4 address (\"" << probeAddresses
               << "\"): searching by broadcast instead";
  }
  return BuildDestinations(adapters, udpPort);
}

BroadcastClient BroadcastClient::ForSetting(const std::string& probeAddresses) {
  // The adapters are listed only when the search needs them.
  std::vector<BroadcastDestination> named = ParseAddressList(probeAddresses);
  if (!named.empty()) return BroadcastClient(std::move(named));
  return BroadcastClient(SearchDestinations(probeAddresses, MachineAdapters()));
}

std::vector<BroadcastDestination> BroadcastClient::BuildDestinations(
    const std::vector<AdapterInfo>& adapters, uint16_t udpPort) {
  std::vector<BroadcastDestination> destinations;
  for (const AdapterInfo& adapter : adapters) {
    if (adapter.ip.empty() || adapter.ip[0] == '0') continue;
    in_addr address{}, mask{};
    if (inet_pton(AF_INET, adapter.ip.c_str(), &address) != 1 ||
        inet_pton(AF_INET, adapter.mask.c_str(), &mask) != 1) {
      continue;
    }
    in_addr broadcast{};
    broadcast.s_addr = (address.s_addr & mask.s_addr) | ~mask.s_addr;
    destinations.push_back({DottedText(broadcast), udpPort});
  }
  // The limited broadcast address is used so that a machine with no usable adapter still sends
  // probes.
  if (destinations.empty()) destinations.push_back({"255.255.255.255", udpPort});
  return destinations;
}

bool BroadcastClient::Probe(const std::vector<Answer>& passOver) {
  // The host fields are cleared first, so a call that finds no host, or fails to set up the
  // socket, leaves hostAddress() empty.
  hostAddress_.clear();
  hostPort_ = 0;
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    LOG(ERROR) << "broadcast socket create failure";
    return false;
  }
  int on = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
    LOG(ERROR) << "set broadcast socket error";
    close(sock);
    return false;
  }
  long long wait = timing::ProbeReceiveTimeout().count();
  timeval timeout{};
  // The millisecond wait is split into seconds and microseconds. For example, 1500 ms gives tv_sec
  // 1 and tv_usec 500000.
  timeout.tv_sec = static_cast<time_t>(wait / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((wait % 1000) * 1000);
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

  bool found = false;
  // The first host found ends both loops. Otherwise every destination is tried once per pass.
  for (int pass = 0; pass < kProbePasses && !found; ++pass) {
    for (const BroadcastDestination& destination : destinations_) {
      if (ProbeOne(sock, destination, passOver)) {
        found = true;
        break;
      }
    }
  }
  close(sock);
  return true;
}

bool BroadcastClient::ProbeOne(int sock, const BroadcastDestination& destination,
                               const std::vector<Answer>& passOver) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(destination.port);
  // An unparsable address and a short send are both logged and count as unanswered, so Probe moves
  // on to the next destination.
  if (inet_pton(AF_INET, destination.address.c_str(), &target.sin_addr) != 1 ||
      sendto(sock, kClientTag, kProbeSize, 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)) !=
          static_cast<ssize_t>(kProbeSize)) {
    LOG(ERROR) << "Send broadcast socket data error";
    return false;
  }
  // A host passed over answers every probe: at most this many of its
  // answers are read past before the probe counts as unanswered.
  const size_t patience = passOver.size() * 2;
  for (size_t passed = 0;; ++passed) {
    char buffer[kReceiveBufferSize] = {};
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    // MSG_TRUNC reports an answer too long for the buffer as such: a failed
    // receive, as on the system the terminal was written for.
    ssize_t received = recvfrom(sock, buffer, kMaxDatagram, MSG_TRUNC,
                                reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // With MSG_TRUNC, recvfrom returns the datagram's full length, so a length above kMaxDatagram
    // marks a truncated answer. A timeout returns a negative value.
    if (received < 0 || static_cast<size_t>(received) > kMaxDatagram) {
      // Only a failure on the first read is logged; running out after skipped answers is not.
      if (passed == 0) LOG(ERROR) << "Read broadcast socket data error";
      return false;
    }
    int port = 0;
    if (!ReadDiscoveryAnswer(buffer, &port)) return false;
    const std::string address = DottedText(sender.sin_addr);
    const bool tried = std::any_of(passOver.begin(), passOver.end(), [&](const Answer& answer) {
      return answer.address == address && answer.port == port;
    });
    if (!tried) {
      hostAddress_ = address;
      hostPort_ = port;
      return true;
    }
    // The counter bounds the reads when passed-over hosts keep answering, so the loop cannot block
    // indefinitely on their replies.
    if (passed >= patience) return false;
  }
}

}  // namespace vantu
