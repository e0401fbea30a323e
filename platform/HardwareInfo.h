// Raw hardware facts for the machine identity: the processor signature
// registers and the identify data of the first disk, exactly as the hardware
// delivers them. Turning them into texts is the caller's business.
//
// All functions are thread-safe, block briefly and report failure by result.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantu {

// EAX and EDX of processor identification leaf 1. False when the processor
// cannot report them (no identification instruction, leaf 1 unsupported,
// not an x86 processor).
bool ReadCpuSignature(uint32_t* eax, uint32_t* edx);

struct DiskIdentify {
  enum Kind { kAta, kNvme };
  Kind kind = kAta;
  // kAta: the 512-byte ATA IDENTIFY DEVICE block, words in the drive's
  //       (little-endian) byte order, string characters not swapped back.
  // kNvme: the 4096-byte NVMe Identify Controller data structure.
  std::vector<uint8_t> bytes;
};

// Asks the first disk that answers, in the order /dev/sda, /dev/hda,
// /dev/nvme0n1, for its identify data: ATA disks through HDIO_GET_IDENTITY,
// else an ATA pass-through IDENTIFY DEVICE over SG_IO; NVMe disks through an
// Identify Controller admin command. False when no disk answers (no such
// device, no permission, a virtual disk without identify data).
bool ReadFirstDiskIdentify(DiskIdentify* out);

// The computer's host name; "" when it cannot be read.
std::string ReadHostName();

}  // namespace vantu
