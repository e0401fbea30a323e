#include "platform/HardwareInfo.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>

namespace vantu {

namespace {

constexpr size_t kAtaIdentifySize = 512;
constexpr size_t kNvmeIdentifySize = 4096;
constexpr unsigned kIoTimeoutMs = 5000;

// Closes the descriptor when the scope ends.
class Device {
 public:
  explicit Device(const char* path) : fd_(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~Device() {
    if (fd_ >= 0) close(fd_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool AtaIdentifyByHdio(int fd, std::vector<uint8_t>* block) {
  block->assign(kAtaIdentifySize, 0);
  return ioctl(fd, HDIO_GET_IDENTITY, block->data()) == 0;
}

// IDENTIFY DEVICE (0xEC) in an ATA PASS-THROUGH (16) command, PIO data-in,
// one 512-byte block.
bool AtaIdentifyBySgIo(int fd, std::vector<uint8_t>* block) {
  block->assign(kAtaIdentifySize, 0);
  unsigned char cdb[16] = {0};
  cdb[0] = 0x85;   // ATA PASS-THROUGH (16)
  cdb[1] = 4 << 1; // protocol: PIO data-in
  cdb[2] = 0x0E;   // t_dir from device, length in blocks, taken from sector count
  cdb[6] = 1;      // sector count
  cdb[14] = 0xEC;  // IDENTIFY DEVICE
  unsigned char sense[32] = {0};
  sg_io_hdr_t io;
  std::memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  io.cmdp = cdb;
  io.cmd_len = sizeof cdb;
  io.dxferp = block->data();
  io.dxfer_len = static_cast<unsigned>(block->size());
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.sbp = sense;
  io.mx_sb_len = sizeof sense;
  io.timeout = kIoTimeoutMs;
  if (ioctl(fd, SG_IO, &io) != 0) return false;
  return io.status == 0 && io.host_status == 0 && io.driver_status == 0 &&
         io.resid == 0;
}

bool NvmeIdentifyController(int fd, std::vector<uint8_t>* data) {
  data->assign(kNvmeIdentifySize, 0);
  nvme_admin_cmd cmd;
  std::memset(&cmd, 0, sizeof cmd);
  cmd.opcode = 0x06;  // Identify
  cmd.addr = reinterpret_cast<uintptr_t>(data->data());
  cmd.data_len = static_cast<uint32_t>(data->size());
  cmd.cdw10 = 1;      // CNS 1: controller
  cmd.timeout_ms = kIoTimeoutMs;
  return ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd) == 0;
}

bool AtaIdentify(const char* path, DiskIdentify* out) {
  Device device(path);
  if (!device.ok()) return false;
  out->kind = DiskIdentify::kAta;
  return AtaIdentifyByHdio(device.fd(), &out->bytes) ||
         AtaIdentifyBySgIo(device.fd(), &out->bytes);
}

bool NvmeIdentify(const char* path, DiskIdentify* out) {
  Device device(path);
  if (!device.ok()) return false;
  out->kind = DiskIdentify::kNvme;
  return NvmeIdentifyController(device.fd(), &out->bytes);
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

bool ReadFirstDiskIdentify(DiskIdentify* out) {
  DiskIdentify answer;
  if (AtaIdentify("/dev/sda", &answer) || AtaIdentify("/dev/hda", &answer) ||
      NvmeIdentify("/dev/nvme0n1", &answer)) {
    *out = std::move(answer);
    return true;
  }
  return false;
}

std::string ReadHostName() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

}  // namespace vantu
