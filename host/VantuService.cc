// The host service program: the service shell running the host process unit.
#include <memory>

#include "host/shell/RunVantuService.h"
#include "host/unit/HostServiceProc.h"
#include "platform/AllocatorPolicy.h"

int main(int argc, char** argv) {
  // The download moves list pages of megabytes through the SOAP runtime.
  vantu::KeepFreedMemoryForReuse();
  return vantu::RunVantuService(argc, argv, [] { return std::make_unique<vantu::HostServiceProc>(); });
}
