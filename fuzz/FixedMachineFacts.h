#pragma once

// Machine facts for the fuzz targets (header only): fixed answers, so that
// no input reaches the hardware queries or prints adapter listings.

#include <string>
#include <vector>

#include "config/MachineIdentity.h"

namespace vantu {

class FixedMachineFacts : public MachineFacts {
 public:
  std::string CpuId() override { return "0123456789ABCDEF"; }
  std::string DiskSerial() override { return "FUZZ-DISK"; }
  std::vector<std::string> AdapterAddresses() override { return {"127.0.0.1"}; }
  std::string HostName() override { return "fuzz"; }
};

}  // namespace vantu
