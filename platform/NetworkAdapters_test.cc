/*
 * Tests ParseDefaultGateways on hand-written /proc/net/route text and ListAdapters on the live
 * machine and inside network namespaces. The namespace tests build a TestNetnsPair, configure one
 * end with ip commands, then Fork a child into that end's namespace. The child runs ListAdapters
 * there and writes one line per adapter plus "end" to `out`, which the parent reads back with
 * ReadLine. Where namespaces cannot be made, those tests skip.
 */
#include "platform/NetworkAdapters.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "testing/TestNetnsPair.h"

namespace vantu {
namespace {

// The column header of the route table; EmptyTableGivesNothing shows that this header alone yields
// no gateway.
const char kTitles[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(ParseDefaultGatewaysTest, TakesEachInterfacesDefaultRoute) {
  // Only eth0 and eth1 may come out: eth1's metric-10 route wins over the metric-100 one although
  // it comes later, eth2 is not up, and eth3 (bad gateway) and eth4 (too few fields) are skipped
  // without stopping the parse.
  std::string table = std::string(kTitles) +
                      // default via 192.0.2.1 on eth0 (UP|GATEWAY)
                      "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                      // on-link subnet route: no gateway
                      "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                      // a gateway route that is not a default route
                      "eth1\t0000000A\t0101A8C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"
                      // default via 192.168.1.254 (metric 100) then 192.168.1.1 (metric 10)
                      "eth1\t00000000\tFE01A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                      "eth1\t00000000\t0101A8C0\t0003\t0\t0\t10\t00000000\t0\t0\t0\n"
                      // a default route that is down
                      "eth2\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
                      // malformed lines
                      "eth3\t00000000\tZZZZ\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                      "eth4\t00000000\n";
  std::map<std::string, std::string> gateways = ParseDefaultGateways(table);
  // Comparing whole maps also proves that eth2, eth3 and eth4 got no entry at all.
  std::map<std::string, std::string> expected = {{"eth0", "192.0.2.1"}, {"eth1", "192.168.1.1"}};
  EXPECT_EQ(expected, gateways);
}

TEST(ParseDefaultGatewaysTest, EmptyTableGivesNothing) {
  EXPECT_TRUE(ParseDefaultGateways("").empty());
  EXPECT_TRUE(ParseDefaultGateways(kTitles).empty());
}

TEST(ListAdaptersTest, LeavesLoopbackOutAndGivesDottedTexts) {
  // No count is checked, since the host's adapters vary; every entry that is there must hold
  // dotted text.
  std::vector<AdapterInfo> adapters(3);  // replaced, not appended to
  ASSERT_TRUE(ListAdapters(&adapters));
  for (const AdapterInfo& adapter : adapters) {
    EXPECT_NE("lo", adapter.name);
    in_addr parsed;
    EXPECT_EQ(1, inet_pton(AF_INET, adapter.ip.c_str(), &parsed)) << adapter.ip;
    EXPECT_EQ(1, inet_pton(AF_INET, adapter.mask.c_str(), &parsed)) << adapter.mask;
    EXPECT_EQ(1, inet_pton(AF_INET, adapter.gateway.c_str(), &parsed)) << adapter.gateway;
  }
}

// One adapter as space-separated fields, the MAC as six two-digit lowercase hex groups; 17
// characters plus the terminator fit the 18 bytes.
std::string Describe(const AdapterInfo& adapter) {
  char mac[18];
  std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", adapter.mac[0], adapter.mac[1],
                adapter.mac[2], adapter.mac[3], adapter.mac[4], adapter.mac[5]);
  return adapter.name + " " + adapter.description + " " + mac + " " + adapter.ip + " " +
         adapter.mask + " " + adapter.gateway;
}

// In a namespace of its own, the list is exactly the configured veth end:
// its hardware address, first IPv4 address and mask, and default gateway.
TEST(ListAdaptersTest, ReportsAConfiguredAdapterExactly) {
  TestNetnsPair pair("10.213.7.1/24", "10.213.7.2/24");
  // A non-empty failure text means the pair could not be built, so the test skips rather than
  // fails.
  if (!pair.failure().empty()) {
    GTEST_SKIP() << "network namespaces cannot be made here: " << pair.failure();
  }
  const std::string& name = pair.name(0);
  // A fixed hardware address, so the expected line can name it.
  ASSERT_TRUE(pair.Ip(0, {"link", "set", "dev", name, "address", "02:11:22:33:44:55"}));
  ASSERT_TRUE(pair.Ip(0, {"addr", "add", "10.213.9.1/16", "dev", name}));  // a second address
  ASSERT_TRUE(pair.Ip(0, {"route", "add", "default", "via", "10.213.7.2"}));

  // The lambda's return value is the child's result: 1 when ListAdapters fails, 0 after "end",
  // which Wait is expected to give back.
  auto child = pair.Fork(0, [](int out, int) {
    std::vector<AdapterInfo> adapters;
    if (!ListAdapters(&adapters)) return 1;
    for (const AdapterInfo& adapter : adapters) TestNetnsPair::WriteLine(out, Describe(adapter));
    TestNetnsPair::WriteLine(out, "end");
    return 0;
  });
  ASSERT_NE(nullptr, child);
  // The name appears twice because the description is the name here; a single line before "end"
  // shows that the namespace's loopback is left out.
  EXPECT_EQ(name + " " + name + " 02:11:22:33:44:55 10.213.7.1 255.255.255.0 10.213.7.2",
            child->ReadLine());
  EXPECT_EQ("end", child->ReadLine());
  EXPECT_EQ(0, child->Wait());
}

TEST(ListAdaptersTest, AdapterWithoutAddressReadsAllZeros) {
  TestNetnsPair pair("10.213.7.1/24", "10.213.7.2/24");
  if (!pair.failure().empty()) {
    GTEST_SKIP() << "network namespaces cannot be made here: " << pair.failure();
  }
  // With every address flushed, end 1 still has an adapter entry, holding the default texts.
  ASSERT_TRUE(pair.Ip(1, {"addr", "flush", "dev", pair.name(1)}));
  auto child = pair.Fork(1, [](int out, int) {
    std::vector<AdapterInfo> adapters;
    if (!ListAdapters(&adapters)) return 1;
    for (const AdapterInfo& adapter : adapters) {
      TestNetnsPair::WriteLine(out, adapter.ip + " " + adapter.mask + " " + adapter.gateway);
    }
    TestNetnsPair::WriteLine(out, "end");
    return 0;
  });
  ASSERT_NE(nullptr, child);
  EXPECT_EQ("0.0.0.0 0.0.0.0 0.0.0.0", child->ReadLine());
  EXPECT_EQ("end", child->ReadLine());
  EXPECT_EQ(0, child->Wait());
}

}  // namespace
}  // namespace vantu
