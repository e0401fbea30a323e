#include "config/MachineIdentity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "document/Md5.h"
#include "testing/TestFolder.h"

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

TEST(MachineIdentityTest, AtaSerialEndsWithTheField) {
  std::vector<uint8_t> block(512, 'S');
  EXPECT_EQ(std::string(20, 'S'), SerialFromAtaIdentify(block));
  // An old drive's buffer type word (3) right after the field is not taken.
  block = IdentifyBlock("DW1-3245            ");
  block[40] = 0x03;
  EXPECT_EQ("DW1-3245            ", SerialFromAtaIdentify(block));
}

TEST(MachineIdentityTest, NvmeSerialIsItsTwentyByteField) {
  std::vector<uint8_t> data(4096, 'M');  // the model number follows the serial
  std::memcpy(data.data() + 4, "S4EVNF0M123456      ", 20);
  EXPECT_EQ("S4EVNF0M123456      ", SerialFromNvmeIdentify(data));
}

TEST(MachineIdentityTest, DiskWithoutSerialFallsBack) {
  DiskSerialFiles files;
  EXPECT_EQ(kDiskSerialFallback, SerialFromDiskFiles(files));
  files.kind = DiskSerialFiles::kAta;
  files.vpdPage80 = std::string("\0\x80\0\x14", 4) + std::string(20, '\0');
  files.udevEntry = "E:ID_BUS=ata\nE:ID_SERIAL_SHORT=\n";
  EXPECT_EQ(kDiskSerialFallback, SerialFromDiskFiles(files));
  files.kind = DiskSerialFiles::kNvme;
  files.nvmeSerial = "\n";
  EXPECT_EQ(kDiskSerialFallback, SerialFromDiskFiles(files));
}

TEST(MachineIdentityTest, SourcesOfAnotherShapeGiveNoSerial) {
  const std::string field = "WD-WCC4E1234567     ";
  EXPECT_EQ("", SerialFromVpdPage80(std::string("\0\x83\0\x14", 4) + field));  // another page
  EXPECT_EQ("", SerialFromVpdPage80(std::string("\0\x80\0\x18", 4) + field + "XXXX"));  // not libata's
  EXPECT_EQ("", SerialFromVpdPage80(std::string("\0\x80\0\x14", 4) + "short"));
  EXPECT_EQ("", SerialFromUdevEntry("E:ID_BUS=usb\nE:ID_SERIAL_SHORT=WD-WCC4E1234567\n"));
  EXPECT_EQ("", SerialFromUdevEntry("E:ID_BUS=ata\n"));
  EXPECT_EQ("", SerialFromUdevEntry("E:ID_ATA=1\nE:ID_SERIAL_SHORT=" + std::string(21, 'A') + "\n"));
  EXPECT_EQ("DW" + std::string(18, ' '), SerialFromUdevEntry("E:ID_ATA=1\nE:ID_SERIAL_SHORT=WD\n"));
}

TEST(MachineIdentityTest, IdentityIsMd5OfCpuAndDiskWithoutSpaces) {
  EXPECT_EQ(Md5ToHex("CPU:BFEBFBFF000306A9_HD:E2F94D58-A3C0-4B4F-BDE0-A376FE7E95A6"),
            ComputeHostIdentity("BFEBFBFF000306A9", kDiskSerialFallback));
  EXPECT_EQ(ComputeHostIdentity("BFEBFBFF000306A9", "DW1-3245"),
            ComputeHostIdentity("BFEBFBFF000306A9",
                                SerialFromAtaIdentify(IdentifyBlock("  DW1-3245          "))));
  EXPECT_EQ(32u, ComputeHostIdentity(kCpuIdFallback, "").size());
}

// A machine's /sys and /run as recorded files under a test folder.
class RecordedMachine {
 public:
  RecordedMachine() : folder_("machine") {}

  void Write(const std::string& path, const std::string& bytes) {
    const std::filesystem::path file = folder_.path() + path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  // /dev/sda behind libata, with its unit serial number page when
  // `withPage` and its udev entry when `udevSerial` is given.
  void AtaDisk(const std::string& field, bool withPage, const char* udevSerial) {
    Write("/sys/block/sda/dev", "8:0\n");
    Write("/sys/block/sda/device/vendor", "ATA     \n");
    if (withPage) Write("/sys/block/sda/device/vpd_pg80", std::string("\0\x80\0\x14", 4) + field);
    if (udevSerial != nullptr) {
      Write("/run/udev/data/b8:0", std::string("S:disk/by-id/ata-MODEL_X\nE:ID_ATA=1\nE:ID_BUS=ata\n") +
                                       "E:ID_SERIAL_SHORT=" + udevSerial + "\nE:ID_TYPE=disk\n");
    }
  }

  std::string Identity() const {
    return ComputeHostIdentity(kCpu, SerialFromDiskFiles(ReadFirstDiskSerialFiles(folder_.path())));
  }

  static constexpr const char* kCpu = "BFEBFBFF000306A9";

 private:
  TestFolder folder_;
};

// The identify block a drive delivers for a serial field given in reading
// order: the characters of each word swapped.
std::vector<uint8_t> RawBlockOf(const std::string& field) {
  std::string raw = field;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) std::swap(raw[i], raw[i + 1]);
  return IdentifyBlock(raw);
}

TEST(MachineIdentityTest, EveryPublishedSourceOfADiskGivesTheIdentityOfItsIdentifyBlock) {
  struct Disk {
    const char* field;       // the 20-byte serial field in reading order
    const char* udevSerial;  // ID_SERIAL_SHORT as udev writes it
    bool udevExact;          // udev's entry alone keeps the pairing
  } disks[] = {
      {"S3Z9NB0K123456A     ", "S3Z9NB0K123456A", true},   // left-justified
      {"            Z1D0ABCD", "Z1D0ABCD", true},          // right-justified, even padding
      {"AB 12345            ", "AB_12345", true},          // one inner blank
      {"BTWL12345678480QGN12", "BTWL12345678480QGN12", true},
      {"     WD-WCC4E1234567", "WD-WCC4E1234567", false},  // right-justified, odd padding
  };
  for (const Disk& disk : disks) {
    SCOPED_TRACE(disk.field);
    const std::string expected =
        ComputeHostIdentity(RecordedMachine::kCpu, SerialFromAtaIdentify(RawBlockOf(disk.field)));
    ASSERT_NE(ComputeHostIdentity(RecordedMachine::kCpu, kDiskSerialFallback), expected);

    RecordedMachine pageOnly, udevOnly, both;
    pageOnly.AtaDisk(disk.field, true, nullptr);
    udevOnly.AtaDisk(disk.field, false, disk.udevSerial);
    both.AtaDisk(disk.field, true, disk.udevSerial);
    EXPECT_EQ(expected, pageOnly.Identity());
    EXPECT_EQ(expected, both.Identity());  // the page wins over udev's entry
    EXPECT_EQ(disk.udevExact, expected == udevOnly.Identity());
  }
}

TEST(MachineIdentityTest, NvmeSerialFromSysfsGivesTheIdentityOfItsIdentifyData) {
  std::vector<uint8_t> identify(4096, 0);
  std::memcpy(identify.data() + 4, "S4EVNF0M123456      ", 20);
  RecordedMachine machine;
  machine.Write("/sys/block/nvme0n1/device/serial", "S4EVNF0M123456\n");
  EXPECT_EQ(ComputeHostIdentity(RecordedMachine::kCpu, SerialFromNvmeIdentify(identify)), machine.Identity());
}

TEST(MachineIdentityTest, FirstDiskIsAnAtaSdaElseNvme) {
  const std::string nvme = ComputeHostIdentity(RecordedMachine::kCpu, "S4EVNF0M123456");
  const std::string fallback = ComputeHostIdentity(RecordedMachine::kCpu, kDiskSerialFallback);
  {
    RecordedMachine none;
    EXPECT_EQ(fallback, none.Identity());
  }
  {
    // A USB or virtual disk at sda is not the first disk.
    RecordedMachine usb;
    usb.Write("/sys/block/sda/dev", "8:0\n");
    usb.Write("/sys/block/sda/device/vendor", "Generic \n");
    usb.Write("/run/udev/data/b8:0", "E:ID_BUS=usb\nE:ID_SERIAL_SHORT=000000001234\n");
    usb.Write("/sys/block/nvme0n1/device/serial", "S4EVNF0M123456\n");
    EXPECT_EQ(nvme, usb.Identity());
  }
  {
    // An ATA disk without a published serial is still the first disk.
    RecordedMachine silent;
    silent.AtaDisk("", false, nullptr);
    silent.Write("/sys/block/nvme0n1/device/serial", "S4EVNF0M123456\n");
    EXPECT_EQ(fallback, silent.Identity());
  }
  {
    RecordedMachine both;
    both.AtaDisk("Z1D0ABCD            ", true, nullptr);
    both.Write("/sys/block/nvme0n1/device/serial", "S4EVNF0M123456\n");
    EXPECT_EQ(ComputeHostIdentity(RecordedMachine::kCpu, "1Z0DBADC"), both.Identity());
  }
}

// The identity of this machine as root and as an unprivileged user: the
// client runs as the desktop user, the host service as root, and the cloud
// knows the host by one identity.
TEST(MachineIdentityTest, RootAndAnUnprivilegedUserComputeTheSameIdentity) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to compute the identity as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\" on this machine";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  MachineFacts* facts = MachineFacts::Default();
  const std::string asRoot = ComputeHostIdentity(facts->CpuId(), facts->DiskSerial());

  int pipeFds[2];
  ASSERT_EQ(0, ::pipe(pipeFds));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0) ::_exit(2);
    const std::string identity = ComputeHostIdentity(facts->CpuId(), facts->DiskSerial());
    ::_exit(::write(pipeFds[1], identity.data(), identity.size()) == static_cast<ssize_t>(identity.size()) ? 0 : 3);
  }
  ::close(pipeFds[1]);
  char buffer[64];
  std::string asUser;
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) asUser.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(asRoot, asUser);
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
