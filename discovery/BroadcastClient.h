#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/NetworkAdapters.h"
#include "protocol/TerminalProtocol.h"

namespace vantu {

// Where a probe goes: a dotted IPv4 address and a UDP port.
struct BroadcastDestination {
  std::string address;
  uint16_t port = 0;

  bool operator==(const BroadcastDestination& other) const {
    return address == other.address && port == other.port;
  }
};

// The terminal's side of LAN discovery: sends the probe "VANTUCLIENT" (and
// its zero byte) to each destination in turn and takes the first answer
// that contains ":" as the host: its sender address and the decimal number
// after the ":" (the answer's tag is not checked).
//
// Lives for one host check; not thread-safe. Probe blocks for up to
// 5 x (number of destinations) x the probe receive wait (500 ms).
class BroadcastClient {
 public:
  // Passes over the destination list before Probe gives up.
  static constexpr int kProbePasses = 5;

  // Destinations from this machine's adapters (BuildDestinations), each on
  // `udpPort`.
  explicit BroadcastClient(uint16_t udpPort = kDiscoveryUdpPort);
  // Exactly these destinations, in this order.
  explicit BroadcastClient(std::vector<BroadcastDestination> destinations);

  // For every adapter whose address text does not begin with "0", its
  // directed broadcast address (address AND mask) OR (NOT mask); when none
  // is found, the limited broadcast address 255.255.255.255. All on
  // `udpPort`. Adapters whose texts are not dotted IPv4 are skipped.
  static std::vector<BroadcastDestination> BuildDestinations(
      const std::vector<AdapterInfo>& adapters, uint16_t udpPort = kDiscoveryUdpPort);

  // The destinations of a comma-separated list of dotted IPv4 addresses
  // (the setting "ProbeAddresses"), each on `udpPort`, in the list's order.
  // Blanks around an entry are ignored; an entry that is not such an
  // address is left out.
  static std::vector<BroadcastDestination> ParseAddressList(const std::string& list,
                                                            uint16_t udpPort = kDiscoveryUdpPort);

  // The destinations of an offline search: those of `probeAddresses` (the
  // setting "ProbeAddresses") when it names at least one IPv4 address;
  // otherwise every adapter's broadcast address (BuildDestinations of
  // `adapters`). A setting that is present but names no such address is an
  // office's mistake that nothing else would show: an ERROR line names it,
  // and the search goes by broadcast as without it.
  static std::vector<BroadcastDestination> SearchDestinations(const std::string& probeAddresses,
                                                              const std::vector<AdapterInfo>& adapters,
                                                              uint16_t udpPort = kDiscoveryUdpPort);
  // A client with the SearchDestinations of this machine's adapters.
  static BroadcastClient ForSetting(const std::string& probeAddresses);

  // A host that answered: its address and announced TCP port.
  struct Answer {
    std::string address;
    int port = 0;
  };

  // Looks for a host. false only when the UDP socket cannot be set up
  // (logged); otherwise true, with hostAddress() empty when no host
  // answered. Each call starts afresh with the same destinations. Answers
  // naming a host of `passOver` (hosts tried already, which every probe
  // reaches again) are read past, so that the next host's answer counts.
  bool Probe(const std::vector<Answer>& passOver = {});

  // The answering host's dotted address; empty until a host answered.
  const std::string& hostAddress() const { return hostAddress_; }
  // The announced TCP port; valid only when hostAddress() is not empty.
  int hostPort() const { return hostPort_; }

  const std::vector<BroadcastDestination>& destinations() const { return destinations_; }

 private:
  // Sends one probe to `destination` and waits for one answer (answers of
  // `passOver` aside); true when the answer named a host.
  bool ProbeOne(int socket, const BroadcastDestination& destination, const std::vector<Answer>& passOver);

  const std::vector<BroadcastDestination> destinations_;
  std::string hostAddress_;
  int hostPort_ = 0;
};

}  // namespace vantu
