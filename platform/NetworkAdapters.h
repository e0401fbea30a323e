// The machine's network adapters as the host identity and discovery use
// them: one entry per adapter (loopback left out) with its first IPv4
// address, that address's mask and the adapter's default gateway.

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantu {

struct AdapterInfo {
  std::string name;                     // Kernel interface name, e.g. "eth0".
  std::string description;              // Human-readable text; the name on Linux.
  uint8_t mac[6] = {0, 0, 0, 0, 0, 0};  // Hardware address; zeros if none.
  std::string ip = "0.0.0.0";           // First IPv4 address, dotted.
  std::string mask = "0.0.0.0";         // Mask of that address, dotted.
  std::string gateway = "0.0.0.0";      // Default gateway via this adapter.
};

// Replaces *adapters with the machine's adapters (loopback excluded),
// in kernel enumeration order. Returns false (and leaves *adapters empty)
// when the enumeration itself fails. Thread-safe; blocks briefly.
bool ListAdapters(std::vector<AdapterInfo>* adapters);

// The default gateway of each interface, read from the text of the kernel's
// IPv4 routing table (/proc/net/route): interface name -> dotted gateway,
// from the default route (up, via a gateway) of that interface with the
// lowest metric, the first of equals. Malformed lines are skipped.
std::map<std::string, std::string> ParseDefaultGateways(const std::string& routeTable);

}  // namespace vantu
