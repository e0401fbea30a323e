#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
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

  // The setting that has the client's host search probe 127.0.0.1 alone:
  // every test that searches for a host passes it, so that no probe leaves
  // through this machine's adapters.
  static constexpr const char* kProbeLoopback = "\"ProbeAddresses\": \"127.0.0.1\"";

  // Writes the program folder; `extraSettings` as for WriteCloudSettings.
  bool Prepare(int cloudPort, const std::string& companyKey, std::string* error,
               const std::vector<std::string>& extraSettings = {});

  // Runs the runner with `args`, its standard input made of `input` lines,
  // until it ends (killed after `timeout`).
  Result Run(const std::vector<std::string>& args, const std::vector<std::string>& input,
             std::chrono::milliseconds timeout = std::chrono::seconds(60), double timeScale = 1.0);

  // Interactive use (the window's tests): starts the runner with `args` and
  // the `extraEnvironment` ("NAME=value") beside the test environment, its
  // standard input a pipe that stays open until Finish.
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment,
             double timeScale = 1.0);
  // Writes one input line.
  bool Send(const std::string& line);
  // The first output line not taken before that starts with `prefix`,
  // waiting up to `timeout` for it; false (and `line` empty) without one.
  bool Expect(const std::string& prefix, std::chrono::milliseconds timeout, std::string* line);
  // Sends `line` and expects the answer that starts with `prefix`.
  std::string Ask(const std::string& line, const std::string& prefix,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Closes the input and waits up to `timeout` for the runner to end (then
  // kills it): its exit code, -1 when killed. Every output line, taken or
  // not, is in the result.
  Result Finish(std::chrono::milliseconds timeout);
  // The runner's process ID while it runs, else -1.
  pid_t pid() const { return pid_; }

  const std::string& root() const { return root_; }
  std::string ProgramFolder() const { return root_ + "/program"; }
  std::string Home() const { return root_ + "/home"; }
  std::string UserDataFolder() const { return Home() + "/.local/share/pelmo"; }
  std::string ProfileRoot() const { return Home() + "/.config/Vantu/pelmo"; }
  // The component's log so far.
  std::string Log() const;
  // The logs of every run so far, oldest first.
  std::string AllLogs() const;

 private:
  std::string root_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> output_;  // guarded by mutex_
  std::vector<bool> taken_;          // guarded by mutex_
};

}  // namespace vantu
