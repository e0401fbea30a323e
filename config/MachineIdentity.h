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

// The disk serial of the identity is the serial-number field of the ATA
// identify data in the order the drive delivers it: the two characters of
// each 16-bit word swapped ("WD-1" reads "DW1-"), the blank padding kept, up
// to the first byte outside 0x01..0x7F. It ends with the field's 20 bytes:
// the words after it (retired buffer fields on old drives, then the
// firmware revision) are not part of what the system publishes about the
// disk, so taking them would make the identity depend on who may read the
// device. Every source below gives these bytes for the same disk.
constexpr size_t kAtaSerialFieldBytes = 20;

// From the 512-byte identify block as the drive delivers it (the field at
// identify bytes 20..39). A block shorter than 21 bytes gives "".
std::string SerialFromAtaIdentify(const std::vector<uint8_t>& block);

// From the serial field in reading order, as the kernel hands it out (the
// unit serial number page, HDIO_GET_IDENTITY): each pair of characters is
// swapped back first. A field of odd length is taken as padded with a blank.
std::string AtaSerialFromReadingOrder(const std::string& field);

// From the SCSI unit serial number page (VPD 0x80) that libata builds: a
// 4-byte header (page code 0x80, length 20), then the 20-byte field in
// reading order, untrimmed. Any other page gives "".
std::string SerialFromVpdPage80(const std::string& page);

// From a udev database entry of an ATA disk ("E:ID_BUS=ata" or
// "E:ID_ATA=1", and "E:ID_SERIAL_SHORT=<serial>"). udev drops the blanks
// around the serial and turns each run of inner blanks (and each character
// it does not allow) into one '_', so the field is rebuilt as the serial at
// its start, '_' read as one blank, padded with blanks to 20 bytes. That is
// the field exactly unless the drive put an odd number of blanks in front
// of the serial (a right-justified serial of odd length), had a run of
// inner blanks or a real '_': the pairing of the characters then differs.
// An entry of another bus, without a serial or with one longer than the
// field gives "".
std::string SerialFromUdevEntry(const std::string& entry);

// The serial of an NVMe Identify Controller block: its 20-byte serial field
// (bytes 4..23), taken like TakeSerialBytes. NVMe keeps its texts in reading
// order. A shorter block gives "".
std::string SerialFromNvmeIdentify(const std::vector<uint8_t>& data);

// The same field from the controller's sysfs "serial" text (its line end
// dropped; blanks around it do not count, the identity removes them).
std::string SerialFromNvmeSysfs(const std::string& text);

// The serial of the first disk from its published files: for an ATA disk the
// unit serial number page, else its udev entry; for an NVMe disk its sysfs
// serial. The fallback when none gives a serial.
std::string SerialFromDiskFiles(const DiskSerialFiles& files);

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
  // Serial text or the fallback, from files every user may read, so that a
  // desktop user's client and the root host service get the same.
  virtual std::string DiskSerial() = 0;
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
