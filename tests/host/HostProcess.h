#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantu {

// A VantuService child process for end-to-end tests, in a folder of its own:
//   <root>/program/  a copy of the program with data/ and config/ (config.cfg
//                    pointing at the given cloud port, cor.cfg with the key)
//   <root>/data/     the working directory: without a console user the host
//                    keeps pelmo_offline.db and service.json here
//   <root>/home/     XDG_DATA_HOME and XDG_CONFIG_HOME
//   <root>/tmp/      TMPDIR: the logs land in tmp/pelmo_logs/ (LOGS_DIRECTORY
//                    is never passed on)
//   <root>/state/    with UseStateFolder: STATE_DIRECTORY, as systemd sets it
// The destructor kills a process still running and removes the folder.
class HostProcess {
 public:
  HostProcess();
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Writes the program folder; call before Start. `extraSettings` are
  // further members of config.cfg ("\"Name\": \"value\"").
  bool Prepare(int cloudPort, const std::string& companyKey, std::string* error,
               const std::vector<std::string>& extraSettings = {});
  // Writes <root>/data/service.json with "status".
  void WriteStatus(bool registered);
  // Runs the service as under systemd: STATE_DIRECTORY names <root>/state/.
  // Call before Start.
  void UseStateFolder();
  // Runs the program copy with `args` (an administrator's command) in the
  // data folder, STATE_DIRECTORY naming the folder the service keeps its
  // database in, and waits for it: its exit status (-1 when it could not
  // run), standard output and error in *output.
  int RunCommand(const std::vector<std::string>& args, std::string* output);
  bool Start(double timeScale, std::string* error);
  // SIGTERM, then waits up to `timeout`; false when it did not end in time
  // (it is then killed). *exitStatus gets the wait status.
  bool Stop(std::chrono::milliseconds timeout, int* exitStatus = nullptr);
  bool Running();

  std::string DataFolder() const { return root_ + "/data/"; }
  std::string DatabasePath() const { return DataFolder() + "pelmo_offline.db"; }
  std::string TmpFolder() const { return root_ + "/tmp/"; }
  std::string StateFolder() const { return root_ + "/state/"; }
  // Everything the service logged so far (the INFO file holds every line).
  std::string Log() const;
  // Waits until the log holds `needle`; false after `timeout`.
  bool WaitForLog(const std::string& needle, std::chrono::milliseconds timeout) const;
  pid_t pid() const { return pid_; }

 private:
  std::string root_;
  bool stateFolder_ = false;
  pid_t pid_ = -1;
};

// Polls `condition` every 20 ms until it holds or `timeout` passes.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

}  // namespace vantu
