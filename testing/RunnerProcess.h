#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vantu {

// pelmorunner as a child process of an end-to-end test, in a folder of its
// own:
//   <root>/program/  a copy of the client's program folder (pelmorunner, the
//                    runtime library, components/, data/, config/ pointing at
//                    the given cloud port)
//   <root>/home/     HOME; profiles in home/.config/Vantu/pelmo/, the user's
//                    settings in home/.local/share/pelmo/
//   <root>/tmp/      TMPDIR: the component's log lands in tmp/pelmo_logs/
// The destructor kills a runner still running and removes the folder.
class RunnerProcess {
 public:
  struct Result {
    int exitCode = -1;             // -1: killed, or did not end in time
    std::vector<std::string> lines;  // standard output, line by line
    std::string errors;              // standard error
  };

  RunnerProcess();
  ~RunnerProcess();
  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

  // Writes the program folder; `extraSettings` as for WriteCloudSettings.
  bool Prepare(int cloudPort, const std::string& companyKey, std::string* error,
               const std::vector<std::string>& extraSettings = {});

  // Runs the runner with `args`, its standard input made of `input` lines,
  // until it ends (killed after `timeout`).
  Result Run(const std::vector<std::string>& args, const std::vector<std::string>& input,
             std::chrono::milliseconds timeout = std::chrono::seconds(60), double timeScale = 1.0);

  const std::string& root() const { return root_; }
  std::string ProgramFolder() const { return root_ + "/program"; }
  std::string Home() const { return root_ + "/home"; }
  std::string UserDataFolder() const { return Home() + "/.local/share/pelmo"; }
  std::string ProfileRoot() const { return Home() + "/.config/Vantu/pelmo"; }
  // The component's log so far.
  std::string Log() const;

 private:
  std::string root_;
};

}  // namespace vantu
