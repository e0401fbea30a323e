#include "config/MachineIdentity.h"

#include <cstdio>
#include <iostream>

#include "document/Md5.h"
#include "text/TextUtil.h"

namespace vantu {

const char kCpuIdFallback[] = "0000000000000000";
const char kDiskSerialFallback[] = "E2F94D58-A3C0-4B4F-BDE0-A376FE7E95A6";

namespace {

constexpr size_t kMaxSerialLength = 255;
constexpr size_t kAtaSerialOffset = 20;
constexpr size_t kNvmeSerialOffset = 4;
constexpr size_t kNvmeSerialLength = 20;

std::string Line(const char* label, const std::string& value) {
  return std::string(label) + ": \t" + value + "\n";
}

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
    if (!ReadCpuSignature(&eax, &edx)) return kCpuIdFallback;
    return FormatCpuId(edx, eax);
  }

  std::string DiskSerial() override {
    DiskIdentify identify;
    if (!ReadFirstDiskIdentify(&identify)) return kDiskSerialFallback;
    return SerialFromDiskIdentify(identify);
  }

  std::vector<std::string> AdapterAddresses() override {
    std::vector<AdapterInfo> adapters;
    if (!ListAdapters(&adapters)) {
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
  char text[17];
  std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(edx),
                static_cast<unsigned>(eax));
  return text;
}

std::string TakeSerialBytes(const uint8_t* data, size_t size) {
  std::string serial;
  for (size_t i = 0; i < size && serial.size() < kMaxSerialLength; ++i) {
    if (data[i] < 0x01 || data[i] > 0x7F) break;
    serial += static_cast<char>(data[i]);
  }
  return serial;
}

std::string SerialFromAtaIdentify(const std::vector<uint8_t>& block) {
  if (block.size() <= kAtaSerialOffset) return std::string();
  return TakeSerialBytes(block.data() + kAtaSerialOffset, block.size() - kAtaSerialOffset);
}

std::string SerialFromNvmeIdentify(const std::vector<uint8_t>& data) {
  if (data.size() < kNvmeSerialOffset + kNvmeSerialLength) return std::string();
  return TakeSerialBytes(data.data() + kNvmeSerialOffset, kNvmeSerialLength);
}

std::string SerialFromDiskIdentify(const DiskIdentify& identify) {
  std::string serial = identify.kind == DiskIdentify::kNvme
                           ? SerialFromNvmeIdentify(identify.bytes)
                           : SerialFromAtaIdentify(identify.bytes);
  return serial.empty() ? std::string(kDiskSerialFallback) : serial;
}

std::string ComputeHostIdentity(const std::string& cpu, const std::string& disk) {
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
    bool hasGateway = !adapter.gateway.empty() && adapter.gateway[0] != '0';
    if (hasAddress && hasGateway) addresses.push_back(adapter.ip);
  }
  return addresses;
}

MachineFacts* MachineFacts::Default() {
  static SystemFacts* facts = new SystemFacts;
  return facts;
}

std::string GetCpuId() { return MachineFacts::Default()->CpuId(); }
std::string GetDiskSerial() { return MachineFacts::Default()->DiskSerial(); }
std::vector<std::string> GetAdapterAddresses() { return MachineFacts::Default()->AdapterAddresses(); }
std::string GetHostName() { return MachineFacts::Default()->HostName(); }

}  // namespace vantu
