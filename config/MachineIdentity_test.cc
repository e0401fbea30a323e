#include "config/MachineIdentity.h"

#include <cstring>

#include <gtest/gtest.h>

#include "document/Md5.h"

namespace vantu {
namespace {

// A 512-byte identify block whose serial words hold `serial` from byte 20,
// as the drive delivers it (characters of each word still swapped).
std::vector<uint8_t> IdentifyBlock(const std::string& serialField) {
  std::vector<uint8_t> block(512, 0);
  std::memcpy(block.data() + 20, serialField.data(), serialField.size());
  return block;
}

TEST(MachineIdentityTest, CpuIdIsEdxThenEaxInUpperHex) {
  EXPECT_EQ("BFEBFBFF000306A9", FormatCpuId(0xBFEBFBFF, 0x000306A9));
  EXPECT_EQ("0000000100ABCDEF", FormatCpuId(1, 0xABCDEF));
}

TEST(MachineIdentityTest, AtaSerialKeepsDriveOrderAndPadding) {
  // "WD-12354" padded to the 20-byte field, in word-swapped drive order.
  EXPECT_EQ("DW1-3245          ", SerialFromAtaIdentify(IdentifyBlock("DW1-3245          ")));
}

TEST(MachineIdentityTest, AtaSerialStopsAtByteOutsidePrintableAscii) {
  std::vector<uint8_t> block = IdentifyBlock("AB12");
  block[24] = 0x80;
  block[25] = 'Z';
  EXPECT_EQ("AB12", SerialFromAtaIdentify(block));
  block[24] = 0x00;
  EXPECT_EQ("AB12", SerialFromAtaIdentify(block));
  EXPECT_EQ("", SerialFromAtaIdentify(std::vector<uint8_t>(20, 'A')));
}

TEST(MachineIdentityTest, AtaSerialTakesAtMost255Characters) {
  std::vector<uint8_t> block(512, 'S');
  EXPECT_EQ(std::string(255, 'S'), SerialFromAtaIdentify(block));
}

TEST(MachineIdentityTest, NvmeSerialIsItsTwentyByteField) {
  std::vector<uint8_t> data(4096, 'M');  // the model number follows the serial
  std::memcpy(data.data() + 4, "S4EVNF0M123456      ", 20);
  EXPECT_EQ("S4EVNF0M123456      ", SerialFromNvmeIdentify(data));
}

TEST(MachineIdentityTest, EmptySerialFallsBack) {
  DiskIdentify identify;
  identify.bytes.assign(512, 0);
  EXPECT_EQ(kDiskSerialFallback, SerialFromDiskIdentify(identify));
}

TEST(MachineIdentityTest, IdentityIsMd5OfCpuAndDiskWithoutSpaces) {
  EXPECT_EQ(Md5ToHex("CPU:BFEBFBFF000306A9_HD:E2F94D58-A3C0-4B4F-BDE0-A376FE7E95A6"),
            ComputeHostIdentity("BFEBFBFF000306A9", kDiskSerialFallback));
  EXPECT_EQ(ComputeHostIdentity("BFEBFBFF000306A9", "DW1-3245"),
            ComputeHostIdentity("BFEBFBFF000306A9",
                                SerialFromAtaIdentify(IdentifyBlock("  DW1-3245          "))));
  EXPECT_EQ(32u, ComputeHostIdentity(kCpuIdFallback, "").size());
}

AdapterInfo Adapter(const std::string& name, const std::string& ip, const std::string& gateway) {
  AdapterInfo adapter;
  adapter.name = name;
  adapter.description = name + " adapter";
  adapter.ip = ip;
  adapter.mask = "255.255.255.0";
  adapter.gateway = gateway;
  return adapter;
}

TEST(MachineIdentityTest, AdaptersWithoutAddressOrGatewayAreLeftOut) {
  std::vector<AdapterInfo> adapters = {
      Adapter("eth0", "192.168.1.10", "192.168.1.1"),
      Adapter("eth1", "0.0.0.0", "10.0.0.1"),
      Adapter("eth2", "10.0.0.5", "0.0.0.0"),
      Adapter("eth3", "172.16.0.9", "172.16.0.1"),
  };
  EXPECT_EQ((std::vector<std::string>{"192.168.1.10", "172.16.0.9"}),
            SelectAdapterAddresses(adapters, nullptr));
}

TEST(MachineIdentityTest, ListingShowsEveryAdapter) {
  AdapterInfo adapter = Adapter("eth1", "0.0.0.0", "0.0.0.0");
  const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xef};
  std::memcpy(adapter.mac, mac, 6);
  std::string listing;
  SelectAdapterAddresses({adapter}, &listing);
  EXPECT_EQ(
      "Adapter Name: \teth1\n"
      "Adapter Desc: \teth1 adapter\n"
      "MAC Addr: \t00-1a-2b-3c-4d-ef\n"
      "IP Address: \t0.0.0.0\n"
      "IP Mask: \t255.255.255.0\n"
      "Gateway: \t0.0.0.0\n",
      listing);
}

}  // namespace
}  // namespace vantu
