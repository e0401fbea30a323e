// The machine identity: the host identity derived from the processor
// signature and the first disk's serial number, the LAN addresses offered to
// terminals, and the computer name.
//
// The byte-level rules are pure functions of their arguments (any thread).
// MachineFacts is the seam to the hardware: the default instance asks the
// machine, tests substitute their own. Every hardware failure gives the fixed
// fallback texts, never an error.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/HardwareInfo.h"
#include "platform/NetworkAdapters.h"

namespace vantu {

extern const char kCpuIdFallback[];       // "0000000000000000"
extern const char kDiskSerialFallback[];  // "E2F94D58-A3C0-4B4F-BDE0-A376FE7E95A6"

// "%08X%08X" of the feature flags (EDX) followed by the signature (EAX).
std::string FormatCpuId(uint32_t edx, uint32_t eax);

// The characters from `data` on while each byte is 0x01..0x7F, at most 255
// and never past `size`. Nothing is swapped or trimmed.
std::string TakeSerialBytes(const uint8_t* data, size_t size);

// The serial of an ATA IDENTIFY block: TakeSerialBytes from identify byte 20
// (the serial-number words) in the order the drive delivers them, so the two
// characters of each word stay swapped and the space padding stays. A block
// shorter than 21 bytes gives "".
std::string SerialFromAtaIdentify(const std::vector<uint8_t>& block);

// The serial of an NVMe Identify Controller block: its 20-byte serial field
// (bytes 4..23), taken like TakeSerialBytes. A shorter block gives "".
std::string SerialFromNvmeIdentify(const std::vector<uint8_t>& data);

// The serial of either kind of identify data; the fallback when it is empty.
std::string SerialFromDiskIdentify(const DiskIdentify& identify);

// MD5 (32 upper-case hex digits) of "CPU:" + cpu + "_HD:" + disk with every
// space removed.
std::string ComputeHostIdentity(const std::string& cpu, const std::string& disk);

// The addresses offered to terminals: the first address of every adapter
// whose address and gateway texts do not begin with "0", in adapter order.
// When `listing` is not null it receives the diagnostic listing of every
// adapter ("Adapter Name: \t...", "Adapter Desc: \t...", "MAC Addr: \t..",
// "IP Address: \t...", "IP Mask: \t...", "Gateway: \t...", one line each).
std::vector<std::string> SelectAdapterAddresses(const std::vector<AdapterInfo>& adapters,
                                                std::string* listing);

// The hardware as the machine identity sees it. Implementations must be
// safe to call from any thread.
class MachineFacts {
 public:
  virtual ~MachineFacts() = default;

  virtual std::string CpuId() = 0;       // 16 hex digits or the fallback
  virtual std::string DiskSerial() = 0;  // serial text or the fallback
  // Host addresses; writes the diagnostic listing (or "Call to
  // GetAdaptersInfo failed.\n") to standard output.
  virtual std::vector<std::string> AdapterAddresses() = 0;
  virtual std::string HostName() = 0;    // "" when unknown

  // The machine's own facts. Never deleted.
  static MachineFacts* Default();
};

// Shorthands for MachineFacts::Default().
std::string GetCpuId();
std::string GetDiskSerial();
std::vector<std::string> GetAdapterAddresses();
std::string GetHostName();

}  // namespace vantu
