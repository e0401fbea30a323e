#pragma once

#include "host/HostUnit.h"

namespace vantu {

// The host service program: "/install" and "/uninstall" (ignoring case)
// install and remove the systemd unit; anything else runs the service in the
// foreground until SIGTERM or SIGINT, with the host unit made by `factory`.
// Returns the program's exit code, 0 in every case.
//
// REQUIRES: called from the process's main thread before any other thread
// is started, since the stop signals are blocked for every thread the
// service then creates and received by this thread alone.
int RunVantuService(int argc, char** argv, HostUnitFactory factory);

}  // namespace vantu
