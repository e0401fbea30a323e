// The host service program: the administrator's commands, or the service
// shell running the host process unit.
#include <iostream>
#include <memory>

#include "host/admin/AdminCommands.h"
#include "host/shell/CommandLine.h"
#include "host/shell/RunVantuService.h"
#include "host/unit/ServiceHostUnit.h"
#include "platform/AllocatorPolicy.h"

int main(int argc, char** argv) {
  const vantu::AdminCommand admin = vantu::ClassifyAdminCommand(argc, argv);
  if (admin.kind != vantu::AdminCommand::kNone) {
    return vantu::RunAdminCommand(admin, vantu::AdminPlaces::OfThisMachine(), std::cout, std::cerr);
  }
  // The download moves list pages of megabytes through the SOAP runtime.
  vantu::KeepFreedMemoryForReuse();
  return vantu::RunVantuService(argc, argv, vantu::MakeServiceHostUnit);
}
