// Raw hardware facts for the machine identity: the processor signature
// registers and what the system publishes about the first disk's serial
// number. Turning them into texts is the caller's business.
//
// The disk is never opened: its identify data through the device (an ioctl
// or an ATA pass-through) needs root, or the disk group, so a desktop user's
// client and the root host service would read different things. Only files
// that every user may read are used:
//   /sys/block/<disk>/dev            "<major>:<minor>"
//   /sys/block/<disk>/device/vendor  "ATA     " for a disk behind libata
//   /sys/block/<disk>/device/vpd_pg80  the SCSI unit serial number page that
//                                    libata builds from the identify data
//   /run/udev/data/b<major>:<minor>  udev's database entry of the disk
//   /sys/block/nvme0n1/device/serial the NVMe controller's serial number
//
// All functions are thread-safe, block briefly and report failure by result.

#pragma once

#include <cstdint>
#include <string>

namespace vantu {

// EAX and EDX of processor identification leaf 1. False when the processor
// cannot report them (no identification instruction, leaf 1 unsupported,
// not an x86 processor).
bool ReadCpuSignature(uint32_t* eax, uint32_t* edx);

// What the system says about the serial number of the first disk. Each text
// is the content of its file as it stands, "" when the file is missing or
// cannot be read.
struct DiskSerialFiles {
  enum Kind {
    kNone,  // neither disk is there
    kAta,   // /dev/sda, an ATA disk behind libata
    kNvme,  // /dev/nvme0n1
  };
  Kind kind = kNone;
  std::string vpdPage80;   // kAta: the page's bytes, header included
  std::string udevEntry;   // kAta: the whole database entry ("E:ID_SERIAL_SHORT=..." lines)
  std::string nvmeSerial;  // kNvme: the sysfs text, line end included
};

// The files of the first disk, in the order /dev/sda (only when libata
// drives it: its vendor reads "ATA"), /dev/nvme0n1. `root` is put in front
// of every path: "" reads this machine, a folder holding a recorded
// sys/ and run/ tree stands for another one. A disk that is there but gives
// no serial still counts as the first: the next one is not asked.
DiskSerialFiles ReadFirstDiskSerialFiles(const std::string& root);

// The computer's host name; "" when it cannot be read.
std::string ReadHostName();

}  // namespace vantu
