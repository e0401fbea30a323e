// The host service program: the service shell running the host process unit.
#include <memory>

#include "host/shell/RunVantuService.h"
#include "host/unit/HostServiceProc.h"

int main(int argc, char** argv) {
  return vantu::RunVantuService(argc, argv, [] { return std::make_unique<vantu::HostServiceProc>(); });
}
