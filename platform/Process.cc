/*
 * Starts child processes through posix_spawn or posix_spawnp. A SpawnSetup turns a SpawnOptions
 * into file actions and attributes and releases them on every return path. The result is the
 * child's pid, or -1 with errno. The waiting helpers block, poll, or hand the wait to a detached
 * thread. RunProcess spawns and then blocks for the exit code.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace vantu {

namespace {

// The pointers point into `texts`, so they are valid only while `texts` lives unchanged; the spawn
// calls take char* const* and do not write through them, and the trailing nullptr ends the array.
std::vector<char*> PointerVector(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// The file actions and attributes of one spawn, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or an error number.
  int Apply(const SpawnOptions& options) {
    int rc = 0;
    if (options.detached) {
      rc = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID);
    }
    if (rc == 0 && !options.workingDirectory.empty()) {
      // The chdir is added first and file actions run in order, so relative stdin, stdout and
      // stderr file names resolve from the new working directory.
      rc = ::posix_spawn_file_actions_addchdir_np(&actions_, options.workingDirectory.c_str());
    }
    // A descriptor wins over a file name when both are given.
    if (rc == 0 && options.stdinFd >= 0) {
      rc = ::posix_spawn_file_actions_adddup2(&actions_, options.stdinFd, STDIN_FILENO);
    } else if (rc == 0 && !options.stdinFile.empty()) {
      rc = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, options.stdinFile.c_str(), O_RDONLY, 0);
    }
    if (rc == 0 && options.stdoutFd >= 0) {
      rc = ::posix_spawn_file_actions_adddup2(&actions_, options.stdoutFd, STDOUT_FILENO);
    } else if (rc == 0 && !options.stdoutFile.empty()) {
      rc = ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, options.stdoutFile.c_str(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (rc == 0 && options.stderrToStdout) {
      // Added after stdout's action, so stderr follows stdout to its descriptor or file; this wins
      // over stderrFile.
      rc = ::posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
    } else if (rc == 0 && !options.stderrFile.empty()) {
      rc = ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, options.stderrFile.c_str(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // The first failure skips every later step, and its error number is returned.
    return rc;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

pid_t SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  SpawnSetup setup;
  int rc = setup.Apply(options);
  if (rc != 0) {
    // The posix_spawn family reports errors as a return value, not in errno, so it is copied
    // there.
    errno = rc;
    return -1;
  }
  std::vector<char*> args = PointerVector(argv);
  std::vector<char*> environment;
  // By default the child inherits this process's environment.
  char* const* envp = environ;
  if (options.environment != nullptr) {
    environment = PointerVector(*options.environment);
    envp = environment.data();
  }
  pid_t pid = -1;
  rc = options.searchPath ? ::posix_spawnp(&pid, args[0], setup.actions(), setup.attributes(), args.data(), envp)
                          : ::posix_spawn(&pid, args[0], setup.actions(), setup.attributes(), args.data(), envp);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

int WaitForExit(pid_t pid, int* rawStatus) {
  int status = 0;
  // waitpid is retried after EINTR; any other failure gives -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (rawStatus != nullptr) *rawStatus = status;
  // A child ended by a signal gives -1, but its raw status is still stored.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReapIfEnded(pid_t pid, int* rawStatus) {
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(pid, &status, WNOHANG);
  } while (ended < 0 && errno == EINTR);
  // waitpid returns 0 while the child still runs and -1 on error; both read as not ended.
  if (ended != pid) return false;
  if (rawStatus != nullptr) *rawStatus = status;
  return true;
}

void ReapWhenEnded(pid_t pid) {
  // For pid <= 0, waitpid would wait for any child or a process group, so it is refused.
  if (pid <= 0) return;
  // The detached thread blocks in waitpid until the child ends, so the child does not stay a
  // zombie.
  std::thread([pid] { WaitForExit(pid); }).detach();
}

int RunProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  pid_t pid = SpawnProcess(argv, options);
  return pid < 0 ? -1 : WaitForExit(pid);
}

}  // namespace vantu
