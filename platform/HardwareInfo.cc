#include "platform/HardwareInfo.h"

#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/File.h"

namespace vantu {

namespace {

// Every file read here is a few lines; a udev entry of a disk with many
// links stays far below this.
constexpr size_t kMaxFileBytes = 64 * 1024;

std::string ReadText(const std::string& path) {
  std::string bytes;
  ReadRegularFile(path, kMaxFileBytes, &bytes);
  return bytes;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// libata answers the SCSI INQUIRY of its disks with the vendor "ATA" (padded
// with blanks); a USB bridge, a SAS or a virtual disk names its own maker.
bool IsAtaVendor(const std::string& vendor) {
  return vendor.compare(0, 3, "ATA") == 0 && (vendor.size() == 3 || vendor[3] == ' ' || vendor[3] == '\n');
}

// "8:0\n" -> "b8:0", the name of the disk's udev database entry.
std::string UdevEntryName(std::string devNumbers) {
  while (!devNumbers.empty() && (devNumbers.back() == '\n' || devNumbers.back() == ' ')) devNumbers.pop_back();
  if (devNumbers.empty() || devNumbers.find('/') != std::string::npos) return std::string();
  return "b" + devNumbers;
}

}  // namespace

bool ReadCpuSignature(uint32_t* eax, uint32_t* edx) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  *eax = a;
  *edx = d;
  return true;
#else
  (void)eax;
  (void)edx;
  return false;
#endif
}

DiskSerialFiles ReadFirstDiskSerialFiles(const std::string& root) {
  DiskSerialFiles files;
  const std::string sda = root + "/sys/block/sda/";
  if (Exists(sda) && IsAtaVendor(ReadText(sda + "device/vendor"))) {
    files.kind = DiskSerialFiles::kAta;
    files.vpdPage80 = ReadText(sda + "device/vpd_pg80");
    const std::string entry = UdevEntryName(ReadText(sda + "dev"));
    if (!entry.empty()) files.udevEntry = ReadText(root + "/run/udev/data/" + entry);
    return files;
  }
  const std::string nvme = root + "/sys/block/nvme0n1/";
  if (Exists(nvme)) {
    files.kind = DiskSerialFiles::kNvme;
    files.nvmeSerial = ReadText(nvme + "device/serial");
  }
  return files;
}

std::string ReadHostName() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

}  // namespace vantu
