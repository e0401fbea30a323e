/*
 * Builds the machine identity texts. Pure helpers turn raw disk data (ATA identify blocks, VPD
 * page 0x80, udev entries, NVMe identify data or sysfs text) into a serial, format the processor
 * signature, hash processor and disk into the host identity, and filter adapters by address and
 * gateway. SystemFacts reads the hardware through the platform calls and passes each result
 * through these helpers. MachineFacts::Default hands out one shared instance, and the Get*
 * shorthands forward to it.
 */
#include "config/MachineIdentity.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "document/Md5.h"
#include "text/TextUtil.h"

namespace vantu {

const char kCpuIdFallback[] = "0000000000000000";
const char kDiskSerialFallback[] = "E2F94D58-A3C0-4B4F-BDE0-A376FE7E95A6";

namespace {

// Cap applied by TakeSerialBytes whatever size the caller passes.
constexpr size_t kMaxSerialLength = 255;
constexpr size_t kAtaSerialOffset = 20;
constexpr size_t kNvmeSerialOffset = 4;
constexpr size_t kNvmeSerialLength = 20;

std::string Line(const char* label, const std::string& value) {
  return std::string(label) + ": \t" + value + "\n";
}

// Six bytes as lower-case hex pairs joined by dashes, 17 characters plus NUL, well inside the
// buffer.
std::string MacText(const uint8_t (&mac)[6]) {
  char text[32];
  std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  return text;
}

class SystemFacts final : public MachineFacts {
 public:
  std::string CpuId() override {
    uint32_t eax = 0, edx = 0;
    // A failed signature read gives the fallback, and the registers are not used.
    if (!ReadCpuSignature(&eax, &edx)) return kCpuIdFallback;
    return FormatCpuId(edx, eax);
  }

  // The kind of the gathered files decides which decoder SerialFromDiskFiles applies.
  std::string DiskSerial() override { return SerialFromDiskFiles(ReadFirstDiskSerialFiles("")); }

  std::vector<std::string> AdapterAddresses() override {
    std::vector<AdapterInfo> adapters;
    if (!ListAdapters(&adapters)) {
      // On failure the caller gets no addresses and no listing.
      std::cout << "Call to GetAdaptersInfo failed.\n" << std::flush;
      return {};
    }
    std::string listing;
    std::vector<std::string> addresses = SelectAdapterAddresses(adapters, &listing);
    std::cout << listing << std::flush;
    return addresses;
  }

  std::string HostName() override { return ReadHostName(); }
};

}  // namespace

std::string FormatCpuId(uint32_t edx, uint32_t eax) {
  // 16 digits plus NUL; edx 0xBFEBFBFF and eax 0x000306A9 give "BFEBFBFF000306A9".
  char text[17];
  std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(edx),
                static_cast<unsigned>(eax));
  return text;
}

std::string TakeSerialBytes(const uint8_t* data, size_t size) {
  std::string serial;
  for (size_t i = 0; i < size && serial.size() < kMaxSerialLength; ++i) {
    // Stops at a NUL or any byte from 0x80 up, so NUL padding ends the serial while blanks (0x20)
    // stay.
    if (data[i] < 0x01 || data[i] > 0x7F) break;
    serial += static_cast<char>(data[i]);
  }
  return serial;
}

std::string SerialFromAtaIdentify(const std::vector<uint8_t>& block) {
  // At least one byte past the offset is needed; a 512-byte block gives min(492, 20) = 20 bytes.
  if (block.size() <= kAtaSerialOffset) return std::string();
  const size_t size = std::min(block.size() - kAtaSerialOffset, kAtaSerialFieldBytes);
  return TakeSerialBytes(block.data() + kAtaSerialOffset, size);
}

std::string AtaSerialFromReadingOrder(const std::string& field) {
  std::string raw = field.substr(0, kAtaSerialFieldBytes);
  // "ABC" becomes "ABC " and then, after the swap, "BA C".
  if (raw.size() % 2 != 0) raw += ' ';
  // Reading order back to drive order: "WD-1" becomes "DW1-".
  for (size_t i = 0; i + 1 < raw.size(); i += 2) std::swap(raw[i], raw[i + 1]);
  return TakeSerialBytes(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

std::string SerialFromVpdPage80(const std::string& page) {
  // Byte 0 is the device type (0 for a disk), byte 1 the page code, bytes 2
  // and 3 the length of what follows, big-endian.
  if (page.size() < 4 + kAtaSerialFieldBytes || page[1] != '\x80' || page[2] != 0 ||
      static_cast<uint8_t>(page[3]) != kAtaSerialFieldBytes) {
    return std::string();
  }
  return AtaSerialFromReadingOrder(page.substr(4, kAtaSerialFieldBytes));
}

std::string SerialFromUdevEntry(const std::string& entry) {
  bool ata = false;
  std::string serial;
  bool hasSerial = false;
  for (const std::string& line : SplitString(entry, '\n')) {
    if (line == "E:ID_BUS=ata" || line == "E:ID_ATA=1") ata = true;
    static const char kSerial[] = "E:ID_SERIAL_SHORT=";
    // Prefix match; a later serial line replaces an earlier one.
    if (line.compare(0, sizeof kSerial - 1, kSerial) == 0) {
      serial = line.substr(sizeof kSerial - 1);
      hasSerial = true;
    }
  }
  if (!ata || !hasSerial || serial.empty() || serial.size() > kAtaSerialFieldBytes) return std::string();
  // '_' becomes a blank, then blanks pad the field to 20: "WD_1" gives "WD 1" and 16 blanks.
  std::string field = ReplaceAll(serial, '_', " ");
  field.resize(kAtaSerialFieldBytes, ' ');
  return AtaSerialFromReadingOrder(field);
}

std::string SerialFromNvmeIdentify(const std::vector<uint8_t>& data) {
  // Needs the full 24 bytes through the end of the field.
  if (data.size() < kNvmeSerialOffset + kNvmeSerialLength) return std::string();
  return TakeSerialBytes(data.data() + kNvmeSerialOffset, kNvmeSerialLength);
}

std::string SerialFromNvmeSysfs(const std::string& text) {
  std::string serial = text;
  // Drops only one trailing newline and keeps at most 20 characters.
  if (!serial.empty() && serial.back() == '\n') serial.pop_back();
  return TakeSerialBytes(reinterpret_cast<const uint8_t*>(serial.data()),
                         std::min(serial.size(), kNvmeSerialLength));
}

std::string SerialFromDiskFiles(const DiskSerialFiles& files) {
  std::string serial;
  switch (files.kind) {
    case DiskSerialFiles::kAta:
      // The page holds the field exactly; udev's entry loses the blanks.
      serial = SerialFromVpdPage80(files.vpdPage80);
      if (serial.empty()) serial = SerialFromUdevEntry(files.udevEntry);
      break;
    case DiskSerialFiles::kNvme:
      serial = SerialFromNvmeSysfs(files.nvmeSerial);
      break;
    case DiskSerialFiles::kNone:
      break;
  }
  // The fallback also covers kNone and a source that decodes to nothing.
  return serial.empty() ? std::string(kDiskSerialFallback) : serial;
}

std::string ComputeHostIdentity(const std::string& cpu, const std::string& disk) {
  // Spaces are removed after joining, so blank padding in the serial never changes the hash: cpu
  // "AB", disk " X " hash "CPU:AB_HD:X".
  return Md5ToHex(ReplaceAll("CPU:" + cpu + "_HD:" + disk, ' ', ""));
}

std::vector<std::string> SelectAdapterAddresses(const std::vector<AdapterInfo>& adapters,
                                                std::string* listing) {
  std::vector<std::string> addresses;
  for (const AdapterInfo& adapter : adapters) {
    if (listing != nullptr) {
      *listing += Line("Adapter Name", adapter.name);
      *listing += Line("Adapter Desc", adapter.description);
      *listing += Line("MAC Addr", MacText(adapter.mac));
      *listing += Line("IP Address", adapter.ip);
      *listing += Line("IP Mask", adapter.mask);
      *listing += Line("Gateway", adapter.gateway);
    }
    // "0.0.0.0" stands for a missing address or gateway.
    bool hasAddress = !adapter.ip.empty() && adapter.ip[0] != '0';
    // Only the first character is checked, so any text starting with '0' counts as missing, and an
    // adapter needs both an address and a gateway.
    bool hasGateway = !adapter.gateway.empty() && adapter.gateway[0] != '0';
    if (hasAddress && hasGateway) addresses.push_back(adapter.ip);
  }
  return addresses;
}

MachineFacts* MachineFacts::Default() {
  // Built once on first call; function-local static initialisation is thread-safe, and the object
  // is never freed.
  static SystemFacts* facts = new SystemFacts;
  return facts;
}

// Each shorthand goes through the one shared default instance.
std::string GetCpuId() { return MachineFacts::Default()->CpuId(); }
std::string GetDiskSerial() { return MachineFacts::Default()->DiskSerial(); }
std::vector<std::string> GetAdapterAddresses() { return MachineFacts::Default()->AdapterAddresses(); }
std::string GetHostName() { return MachineFacts::Default()->HostName(); }

}  // namespace vantu
