#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantu {

// Starting other programs: always with an argument vector, never through a
// shell, so no argument can change what runs. Thread-safe (no state).

struct SpawnOptions {
  // Look argv[0] up on PATH instead of taking it as a path.
  bool searchPath = false;
  // Start the child in a session of its own, so that it outlives the
  // starter's terminal and process group.
  bool detached = false;
  // The child's working directory; empty: the caller's.
  std::string workingDirectory;
  // Standard input comes from this descriptor, or from this file; neither:
  // the caller's.
  int stdinFd = -1;
  std::string stdinFile;
  // Standard output (and, with stderrToStdout, standard error) goes to this
  // descriptor, or to this file (created or truncated, mode 0600); neither:
  // the caller's.
  int stdoutFd = -1;
  std::string stdoutFile;
  bool stderrToStdout = false;
  // Without stderrToStdout, standard error goes to this file; empty: the caller's.
  std::string stderrFile;
  // The child's environment ("NAME=value"); null: the caller's.
  const std::vector<std::string>* environment = nullptr;
};

// Starts `argv` (argv[0] is the program). The child's process ID, or -1 when
// it could not be started (errno set). REQUIRES: argv is not empty.
pid_t SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options = SpawnOptions());

// Waits for the child `pid` to end (resuming after EINTR). Its exit code, or
// -1 when it was killed by a signal or cannot be waited for; `rawStatus`
// (when given) receives the wait status.
int WaitForExit(pid_t pid, int* rawStatus = nullptr);

// True when the child `pid` has ended and was reaped now; never blocks.
bool ReapIfEnded(pid_t pid, int* rawStatus = nullptr);

// Reaps the child `pid` in the background whenever it ends, for children
// that are started and not waited for, so that none is left a zombie.
void ReapWhenEnded(pid_t pid);

// SpawnProcess, then WaitForExit: the exit code, or -1.
int RunProcess(const std::vector<std::string>& argv, const SpawnOptions& options = SpawnOptions());

}  // namespace vantu
