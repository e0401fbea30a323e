#pragma once

#include <chrono>
#include <string>

namespace vantu {

// The host service on this machine, as the component starts and stops it:
// through the service manager (systemctl, started as an argument vector and
// never waited for; the child is collected in the background), and by
// ending its process.

void StartLocalHostService();
// systemctl stop, then KillProcessByName("VantuService") at once.
void StopLocalHostService();

// Ends the first running process whose program file is named exactly `name`
// (the last component of /proc/<pid>/exe; a program replaced on disk still
// counts): SIGTERM, the service's own orderly stop, and SIGKILL when that
// same process is still there timing::HostServiceKillDelay() later
// (component/ComponentTimetable.h). The caller never waits for it. true when
// the process was signalled; false when none matched or it could not be
// signalled.
bool KillProcessByName(const std::string& name);
// The same with a chosen grace before SIGKILL.
bool KillProcessByName(const std::string& name, std::chrono::milliseconds killAfter);

// The program file name of the process `pid` ("" when it cannot be read),
// and the identity of one incarnation of that process (its start time), so
// that a PID reused by another process is never signalled.
std::string ProgramNameOf(int pid);
unsigned long long StartTimeOf(int pid);

}  // namespace vantu
