/*
 * Lists the machine's network interfaces other than loopback, one AdapterInfo per name. getifaddrs
 * gives each name's hardware address and its first IPv4 address and mask. The kernel's route table
 * then adds the gateway of each interface's default route. ParseDefaultGateways is kept apart from
 * reading the file, so any route-table text can be parsed.
 */
#include "platform/NetworkAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace vantu {

namespace {

constexpr unsigned kRouteUp = 0x1;       // RTF_UP
constexpr unsigned kRouteGateway = 0x2;  // RTF_GATEWAY

std::string DottedText(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof(text));
  return text;
}

std::string DottedText(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return "0.0.0.0";
  return DottedText(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
}

// The kernel prints each address as the hexadecimal of its 32-bit word in
// memory, which is already the network-order value of in_addr.
bool ParseRouteHex(const std::string& text, uint32_t* value) {
  // Empty text is refused here because strtoul would accept it as 0, and more than 8 digits cannot
  // fit 32 bits. On a little-endian host, "0101A8C0" gives 0x0101A8C0, whose bytes in memory print
  // as 192.168.1.1.
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0') return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// The returned pointer lasts only until the next emplace_back, so callers use it before adding
// another name.
AdapterInfo* FindOrAdd(std::vector<AdapterInfo>* adapters, const char* name) {
  for (AdapterInfo& adapter : *adapters) {
    if (adapter.name == name) return &adapter;
  }
  adapters->emplace_back();
  adapters->back().name = name;
  adapters->back().description = name;
  return &adapters->back();
}

std::string ReadRouteTable() {
  std::ifstream file("/proc/net/route");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::map<std::string, std::string> ParseDefaultGateways(const std::string& routeTable) {
  std::map<std::string, std::string> gateways;
  std::map<std::string, unsigned long> bestMetric;
  std::istringstream lines(routeTable);
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flagsText, refCount, use, metricText, mask;
    // Rows with fewer than eight columns are skipped.
    if (!(fields >> name >> destination >> gateway >> flagsText >> refCount >> use >> metricText >>
          mask)) {
      continue;
    }
    uint32_t destinationValue = 0, gatewayValue = 0, flags = 0, maskValue = 0;
    if (!ParseRouteHex(destination, &destinationValue) || !ParseRouteHex(gateway, &gatewayValue) ||
        !ParseRouteHex(flagsText, &flags) || !ParseRouteHex(mask, &maskValue)) {
      continue;
    }
    // Only default routes: destination and mask both zero.
    if (destinationValue != 0 || maskValue != 0) continue;
    if ((flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) continue;
    unsigned long metric = std::strtoul(metricText.c_str(), nullptr, 10);
    auto known = bestMetric.find(name);
    // Per interface the lowest metric wins, and on a tie the first row stays: metrics 100 then 50
    // on one interface leave the gateway of the 50 route.
    if (known != bestMetric.end() && known->second <= metric) continue;
    bestMetric[name] = metric;
    in_addr address;
    address.s_addr = gatewayValue;
    gateways[name] = DottedText(address);
  }
  return gateways;
}

bool ListAdapters(std::vector<AdapterInfo>* adapters) {
  adapters->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  std::vector<AdapterInfo> found;
  std::set<std::string> withAddress;  // adapters whose first IPv4 address is taken
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    // Added before the address check, so an interface with no address still appears, with default
    // fields.
    AdapterInfo* adapter = FindOrAdd(&found, entry->ifa_name);
    const sockaddr* address = entry->ifa_addr;
    if (address == nullptr) continue;
    if (address->sa_family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(address);
      if (link->sll_halen == sizeof(adapter->mac)) {
        std::memcpy(adapter->mac, link->sll_addr, sizeof(adapter->mac));
      }
    } else if (address->sa_family == AF_INET) {
      // Only an interface's first IPv4 address and its mask are kept.
      if (!withAddress.insert(adapter->name).second) continue;
      adapter->ip = DottedText(address);
      adapter->mask = DottedText(entry->ifa_netmask);
    }
  }
  freeifaddrs(list);
  std::map<std::string, std::string> gateways = ParseDefaultGateways(ReadRouteTable());
  for (AdapterInfo& adapter : found) {
    auto gateway = gateways.find(adapter.name);
    if (gateway != gateways.end()) adapter.gateway = gateway->second;
  }
  // adapters gets results only here; when getifaddrs fails it stays cleared.
  adapters->swap(found);
  return true;
}

}  // namespace vantu
