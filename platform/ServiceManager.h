#pragma once

#include <functional>
#include <string>

namespace vantu {

// Name of the host service, of its unit and of its system-log ident.
extern const char kServiceName[];
// Display name and description shown by the service manager.
extern const char kServiceDisplayName[];
extern const char kServiceDescription[];
// The service's state folder under systemd, where the unit's
// StateDirectory= puts it: "/var/lib/VantuService/".
extern const char kServiceStateFolder[];

// The state folder systemd gave this process ($STATE_DIRECTORY, its first
// entry when absolute, ending in "/"); "" when the process does not run as
// a unit with one (in the foreground, or from an administrator's shell).
std::string StateFolderFromEnvironment();

// Installs, removes, starts and stops the host service as the systemd unit
// "VantuService.service". The unit folder is the system's (/etc/systemd/system)
// unless the environment variable VANTU_UNIT_DIR names another, in which case
// systemctl is never run, so that tests cannot touch the real system. Other
// programs are started with posix_spawn and an argument vector, never through
// a shell. Messages meant for the person at the keyboard go to a message sink
// (a line on standard error by default). No state besides the configuration:
// calls may come from any thread.
class ServiceManager {
 public:
  using MessageSink = std::function<void(const std::string&)>;

  // Configured from VANTU_UNIT_DIR as described above; messages to stderr.
  static ServiceManager FromEnvironment();
  // Writes the message and a newline to standard error.
  static void ShowOnStderr(const std::string& message);

  ServiceManager(std::string unitDir, bool useSystemctl, MessageSink showMessage = ShowOnStderr);

  // The unit file exists.
  bool IsServiceInstalled() const;

  // Writes the unit file for `programPath` (absolute) and enables it. Does
  // nothing when the service is installed already (the existing unit file is
  // never overwritten). Shows "Couldn't open service manager" when the unit
  // folder is missing and "Couldn't create service" when the unit file cannot
  // be written or the path cannot be named in a unit file. Refuses a program
  // that users other than root could change (platform/ProgramPlace.h), with
  // "Couldn't create service: <level> can be changed by users other than
  // root", naming the first such level from the program up.
  void InstallService(const std::string& programPath) const;

  // Stops, disables and removes the unit. Does nothing when the service is
  // not installed. A unit file that cannot be removed makes the system-log
  // entry "Service could not be deleted".
  void UninstallService() const;

  // "systemctl start/stop VantuService"; true when it exited with 0. False
  // without systemctl (including a redirected unit folder).
  bool StartService() const;
  bool StopService() const;

  const std::string& unitDir() const { return unitDir_; }
  std::string UnitFilePath() const;

  // The unit file's text for `programPath`; empty when the path is not
  // absolute or holds characters a unit file would reinterpret (control
  // characters, '"', '\', '%', '$'). Besides the program, the unit names the
  // service's folders (StateDirectory=VantuService, mode 0700, as its
  // working directory /var/lib/VantuService; LogsDirectory=VantuService)
  // and sandboxes it: NoNewPrivileges, PrivateTmp, ProtectSystem=strict with
  // /home writable (the console user's folder), ProtectKernelTunables,
  // ProtectControlGroups, RestrictSUIDSGID, LockPersonality,
  // RestrictRealtime. It still runs as root, with the network and devices.
  static std::string UnitFileText(const std::string& programPath);

 private:
  bool RunSystemctl(const char* verb) const;

  std::string unitDir_;
  bool useSystemctl_;
  MessageSink showMessage_;
};

}  // namespace vantu
