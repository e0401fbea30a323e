/*
 * Runs pelmorunner as a child inside a private temporary folder with program, home and tmp
 * subfolders, which the destructor deletes. Prepare copies the program files and writes the cloud
 * settings. Run then feeds a whole input file and collects output after exit. Alternatively, Start
 * pipes input while a reader thread splits output into lines that Expect and Ask take one at a
 * time, until Finish closes the input, reaps or kills the child and joins the reader.
 */
#include "testing/RunnerProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/Process.h"
#include "testing/ChildProcessFiles.h"

namespace vantu {
namespace {

// The test's environment for a runner: no display of the developer's
// (a runner chooses its window by one), only the one a test gives.
std::vector<std::string> RunnerEnvironment(const std::string& tmp, const std::string& home, double timeScale) {
  std::vector<std::string> env;
  for (std::string& entry : ChildEnvironment(tmp, home, timeScale)) {
    // rfind at position 0 is a prefix test: only entries beginning with these names are dropped.
    if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0) env.push_back(std::move(entry));
  }
  return env;
}

}  // namespace

RunnerProcess::RunnerProcess() {
  char pattern[] = "/tmp/vantu-runner-XXXXXX";
  // mkdtemp fills in the XXXXXX in place; root_ is set only on success, and the destructor removes
  // only a non-empty root_.
  if (::mkdtemp(pattern) != nullptr) root_ = pattern;
  for (const char* sub : {"/program", "/home", "/tmp"}) ::mkdir((root_ + sub).c_str(), 0700);
}

RunnerProcess::~RunnerProcess() {
  // A runner still started is killed at once: a zero timeout gives Finish a single check before
  // SIGKILL.
  if (pid_ > 0) Finish(std::chrono::milliseconds(0));
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

bool RunnerProcess::Prepare(int cloudPort, const std::string& companyKey, std::string* error,
                            const std::vector<std::string>& extraSettings) {
  if (!CopyProgramFiles(ProgramFolder(),
                        {"pelmorunner", "libvanturuntime.so", "components/libvantudata.so", "data/CmdJson.xml",
                         "data/CmdId.idx", "ui/offline.html", "ui/offline.js", "ui/vantu.css"},
                        error)) {
    return false;
  }
  if (!WriteCloudSettings(ProgramFolder(), cloudPort, companyKey, extraSettings)) {
    *error = "cannot write the settings";
    return false;
  }
  return true;
}

RunnerProcess::Result RunnerProcess::Run(const std::vector<std::string>& args, const std::vector<std::string>& input,
                                         std::chrono::milliseconds timeout, double timeScale) {
  Result result;
  std::string script;
  for (const std::string& line : input) script += line + "\n";
  const std::string inputFile = root_ + "/tmp/input.jsonl";
  const std::string outputFile = root_ + "/tmp/output.jsonl";
  const std::string errorFile = root_ + "/tmp/errors.txt";
  WriteFileText(inputFile, script);

  const std::vector<std::string> env = RunnerEnvironment(root_ + "/tmp", Home(), timeScale);
  std::vector<std::string> argv = {ProgramFolder() + "/pelmorunner"};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnOptions options;
  options.environment = &env;
  options.stdinFile = inputFile;
  options.stdoutFile = outputFile;
  options.workingDirectory = ProgramFolder();
  options.stderrFile = errorFile;
  const pid_t pid = SpawnProcess(argv, options);
  // A failed spawn returns the default result: exit code -1 and no lines.
  if (pid < 0) return result;

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = false;
  // Checks every 5 ms whether the child has ended, up to the deadline.
  while (!(ended = ReapIfEnded(pid, &status)) && std::chrono::steady_clock::now() < deadline) {
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  // On timeout the child is killed and reaped, so exitCode stays -1; a child ended by a signal
  // also leaves -1.
  if (!ended) {
    ::kill(pid, SIGKILL);
    WaitForExit(pid);
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  std::istringstream output(ReadFileText(outputFile));
  for (std::string line; std::getline(output, line);) result.lines.push_back(line);
  result.errors = ReadFileText(errorFile);
  return result;
}

bool RunnerProcess::Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment,
                          double timeScale) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  std::vector<std::string> env = RunnerEnvironment(root_ + "/tmp", Home(), timeScale);
  env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<std::string> argv = {ProgramFolder() + "/pelmorunner"};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnOptions options;
  options.environment = &env;
  options.stdinFd = in[0];
  options.stdoutFd = out[1];
  options.workingDirectory = ProgramFolder();
  options.stderrFile = root_ + "/tmp/errors.txt";
  pid_ = SpawnProcess(argv, options);
  ::close(in[0]);
  ::close(out[1]);
  // The child's pipe ends were closed just above. Closing input_ in Finish therefore gives the
  // runner end of file on its input, and the reader's read returns 0 once every write end of the
  // output pipe is closed.
  input_ = in[1];
  const int output = out[0];
  reader_ = std::thread([this, output] {
    std::string pending;
    char buffer[4096];
    ssize_t n = 0;
    // Bytes gather in pending until a newline arrives; a last line without one is never added to
    // output_.
    while ((n = ::read(output, buffer, sizeof buffer)) > 0) {
      pending.append(buffer, static_cast<size_t>(n));
      size_t end = 0;
      while ((end = pending.find('\n')) != std::string::npos) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          output_.push_back(pending.substr(0, end));
          // taken_ grows in step with output_, one flag per line, so Expect indexes both alike.
          taken_.push_back(false);
        }
        arrived_.notify_all();
        pending.erase(0, end + 1);
      }
    }
    ::close(output);
  });
  // Success needs a pid from the spawn; the reader thread runs either way and ends when its read
  // returns 0 or fails.
  return pid_ > 0;
}

bool RunnerProcess::Send(const std::string& line) {
  const std::string text = line + "\n";
  // False when no input pipe is open, or when write sends fewer bytes than the line plus its
  // newline.
  return input_ >= 0 && ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool RunnerProcess::Expect(const std::string& prefix, std::chrono::milliseconds timeout, std::string* line) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t looked = 0;
  for (;;) {
    // Each pass scans from the first line, so an older untaken match wins: lines A1, B, A2 with
    // prefix "A" give A1, then A2 on a second call.
    for (size_t i = 0; i < output_.size(); ++i) {
      if (!taken_[i] && output_[i].compare(0, prefix.size(), prefix) == 0) {
        taken_[i] = true;
        *line = output_[i];
        return true;
      }
    }
    looked = output_.size();
    // Waits only for lines beyond those already scanned; at the deadline the predicate is false
    // and the loop returns false.
    if (arrived_.wait_until(lock, deadline, [&] { return output_.size() > looked; })) continue;
    line->clear();
    return false;
  }
}

std::string RunnerProcess::Ask(const std::string& line, const std::string& prefix,
                               std::chrono::milliseconds timeout) {
  std::string answer;
  // An unsent line or no matching answer leaves the answer empty.
  if (Send(line)) Expect(prefix, timeout, &answer);
  return answer;
}

RunnerProcess::Result RunnerProcess::Finish(std::chrono::milliseconds timeout) {
  Result result;
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  if (pid_ > 0) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ended = false;
    while (!(ended = ReapIfEnded(pid_, &status)) && std::chrono::steady_clock::now() < deadline) {
      struct timespec pause = {0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      WaitForExit(pid_);
    } else if (WIFEXITED(status)) {
      result.exitCode = WEXITSTATUS(status);
    }
    // pid() reports -1 from here on, and the destructor skips a second Finish.
    pid_ = -1;
  }
  // Joined after the child has ended, since the reader leaves its loop only on end of file or a
  // read error.
  if (reader_.joinable()) reader_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  result.lines = output_;
  result.errors = ReadFileText(root_ + "/tmp/errors.txt");
  return result;
}

std::string RunnerProcess::Log() const { return ReadLargestFile(root_ + "/tmp/pelmo_logs"); }

std::string RunnerProcess::AllLogs() const {
  // One file per run, named by its start time.
  std::vector<std::string> names;
  const std::string folder = root_ + "/tmp/pelmo_logs/";
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      // Files only: the library also links the latest under a name of its own.
      if (entry->d_name[0] != '.' && entry->d_type == DT_REG) names.push_back(entry->d_name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += ReadFileText(folder + name);
  return text;
}

}  // namespace vantu
