/*
 * Starts a child through SpawnProcess, keeps its pid, and follows it until it is reaped. Running,
 * Wait and Stop each set pid_ to -1 once the child is gone, so a later call, including the one in
 * the destructor, returns at once.
 */
#include "demo/DemoChild.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "platform/Process.h"

namespace vantu {

bool DemoChild::Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                      const std::string& workingFolder, const std::string& outputFile, int stdinFd, int stdoutFd) {
  SpawnOptions options;
  options.searchPath = true;
  options.detached = true;
  options.environment = &environment;
  options.workingDirectory = workingFolder;
  options.stdinFd = stdinFd;
  // With an output descriptor, standard output goes to it and only standard error goes to
  // outputFile; otherwise both streams share outputFile.
  if (stdoutFd >= 0) {
    options.stdoutFd = stdoutFd;
    options.stderrFile = outputFile;
  } else {
    options.stdoutFile = outputFile;
    options.stderrToStdout = true;
  }
  pid_ = SpawnProcess(argv, options);
  // A pid of 0 or below counts as a failed start.
  return pid_ > 0;
}

bool DemoChild::Running() {
  if (pid_ <= 0) return false;
  if (ReapIfEnded(pid_)) pid_ = -1;
  return pid_ > 0;
}

int DemoChild::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (pid_ > 0) {
    if (ReapIfEnded(pid_, &status)) {
      pid_ = -1;
      // A child ended by a signal also gives -1, the same value as a timeout, but here pid_ has
      // been cleared.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool DemoChild::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGTERM);
  // The pid_ check covers a child that a signal ended within `grace`: Wait returned -1 but already
  // reaped it.
  if (Wait(grace) >= 0 || pid_ <= 0) return true;
  ::kill(pid_, SIGKILL);
  WaitForExit(pid_);
  pid_ = -1;
  return false;
}

}  // namespace vantu
