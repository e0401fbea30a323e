#pragma once

// Test support (header only): the real Launcher program run in a folder of
// its own, with a stand-in client runtime that records how it was started.
//   <root>/cwd/          the working folder; holds the stand-in "pelmorunner"
//   <root>/config/       XDG_CONFIG_HOME: the profile folder is config/Vantu/pelmo/
//   <root>/data/         XDG_DATA_HOME: the local company folder is data/Vantu/
//   <root>/home/, run/, tmp/   HOME, XDG_RUNTIME_DIR (the mutex), TMPDIR
//   <root>/starts.log    one line per start of the stand-in: its arguments,
//                        each followed by the unit separator (0x1F)

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "testing/ChildProcessFiles.h"
#include "testing/TestFolder.h"

extern char** environ;

namespace vantu {

class LauncherSandbox {
 public:
  using Arguments = std::vector<std::string>;

  struct Result {
    int status = -1;     // the exit status (0..255); -1 when it did not end in time
    std::string output;  // standard output and standard error
  };

  // `onCreate`: shell commands the stand-in runs after recording a start
  // with "-CreateProfile" ($2 is the new name, $root the sandbox);
  // ListProfileAfter and ListProfileWhenReleased make the usual ones.
  explicit LauncherSandbox(const std::string& onCreate = "") {
    if (temp_.path().empty()) return;
    root_ = temp_.path() + "/";
    for (const char* folder : {"cwd", "config", "data", "home", "run", "tmp"}) {
      if (::mkdir((root_ + folder).c_str(), 0700) != 0) return;
    }
    std::filesystem::create_directories(ProfileFolder());
    WriteFileText(root_ + "cwd/pelmorunner",
              "#!/bin/sh\n"
              "root='" + temp_.path() + "'\n"
              "us=$(printf '\\037')\n"
              "line=\n"
              "for a in \"$@\"; do line=\"$line$a$us\"; done\n"
              "printf '%s\\n' \"$line\" >> \"$root/starts.log\"\n"
              "if [ \"$1\" = -CreateProfile ]; then\n" + onCreate + "\nfi\n");
    ok_ = ::chmod((root_ + "cwd/pelmorunner").c_str(), 0755) == 0;
  }
  ~LauncherSandbox() {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      WaitForExit(pid);
    }
  }
  LauncherSandbox(const LauncherSandbox&) = delete;
  LauncherSandbox& operator=(const LauncherSandbox&) = delete;

  // Stand-in behaviours for "-CreateProfile": list the new profile in
  // profiles.ini after `seconds`, or once the file "release" appears in the
  // sandbox (given up when the sandbox is gone, or after about 20 s).
  static std::string ListProfileAfter(double seconds) {
    return "sleep " + std::to_string(seconds) + "\n" + ListProfile();
  }
  static std::string ListProfileWhenReleased() {
    return "n=0\n"
           "while [ ! -e \"$root/release\" ]; do\n"
           "  [ -d \"$root\" ] && [ $n -lt 1000 ] || exit 0\n"
           "  sleep 0.02; n=$((n+1))\n"
           "done\n" +
           ListProfile();
  }
  void Release() const { WriteFileText(root_ + "release", ""); }

  bool ok() const { return ok_; }
  const std::string& root() const { return root_; }
  std::string WorkingFolder() const { return root_ + "cwd/"; }
  std::string ProfileFolder() const { return root_ + "config/Vantu/pelmo/"; }
  std::string CompanyFolder() const { return root_ + "data/Vantu/"; }
  std::string ProfilesIni() const { return ProfileFolder() + "profiles.ini"; }
  std::string ProfileFlagsIni() const { return ProfileFolder() + "profilesflag.ini"; }

  // Runs Launcher with `arguments` (after `wrapper`, a program on PATH that
  // runs the rest, when given) and waits for it to end.
  Result Run(const Arguments& arguments, double timeScale, const Arguments& wrapper = {}) {
    pid_t pid = Start(arguments, timeScale, wrapper);
    return pid < 0 ? Result() : Wait(pid);
  }

  // Starts Launcher without waiting; the sandbox kills it when it ends.
  pid_t Start(const Arguments& arguments, double timeScale, const Arguments& wrapper = {}) {
    Arguments argv = wrapper;
    argv.push_back(std::string(VANTU_PROGRAM_DIR) + "/Launcher");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> environment = Environment(timeScale);
    SpawnOptions options;
    options.searchPath = !wrapper.empty();
    options.workingDirectory = WorkingFolder();
    options.environment = &environment;
    options.stdoutFile = root_ + "output." + std::to_string(++starts_);
    options.stderrToStdout = true;
    pid_t pid = SpawnProcess(argv, options);
    if (pid > 0) {
      outputs_[pid] = options.stdoutFile;
      running_.push_back(pid);
    }
    return pid;
  }

  // Waits for a Start-ed launcher to end, at most 60 s (then it is killed
  // and the status is -1).
  Result Wait(pid_t pid) {
    Result result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int raw = 0;
    bool ended = false;
    while (!(ended = ReapIfEnded(pid, &raw)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      WaitForExit(pid);
    } else if (WIFEXITED(raw)) {
      result.status = WEXITSTATUS(raw);
    }
    Forget(pid);
    result.output = ReadFileText(OutputFile(pid));
    return result;
  }

  // Every start of the stand-in so far, each as its argument vector.
  std::vector<Arguments> Starts() const {
    std::vector<Arguments> starts;
    std::istringstream lines(ReadFileText(root_ + "starts.log"));
    std::string line;
    while (std::getline(lines, line)) {
      Arguments arguments;
      size_t start = 0;
      for (size_t end; (end = line.find('\x1f', start)) != std::string::npos; start = end + 1) {
        arguments.push_back(line.substr(start, end - start));
      }
      starts.push_back(arguments);
    }
    return starts;
  }

  // Waits until the stand-in was started `count` times (at most 10 s), and
  // then a little longer so that a start too many would show.
  std::vector<Arguments> StartsOnceThere(size_t count) const {
    for (int i = 0; i < 1000 && Starts().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return Starts();
  }

 private:
  static std::string ListProfile() {
    return "printf '\\n[Profile9]\\nName=%s\\nIsRelative=1\\nPath=Profiles/x.%s\\n' \"$2\" \"$2\" "
           ">> \"$root/config/Vantu/pelmo/profiles.ini\"\n";
  }

  std::string OutputFile(pid_t pid) const {
    auto found = outputs_.find(pid);
    return found == outputs_.end() ? std::string() : found->second;
  }

  void Forget(pid_t pid) {
    for (size_t i = 0; i < running_.size(); ++i) {
      if (running_[i] == pid) running_.erase(running_.begin() + static_cast<long>(i));
    }
  }

  // The test's environment with the sandbox's folders and time scale.
  std::vector<std::string> Environment(double timeScale) const {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (name == "HOME" || name == "TMPDIR" || name == "VANTU_TIME_SCALE" || name.rfind("XDG_", 0) == 0) continue;
      environment.push_back(text);
    }
    environment.push_back("HOME=" + root_ + "home");
    environment.push_back("XDG_CONFIG_HOME=" + root_ + "config");
    environment.push_back("XDG_DATA_HOME=" + root_ + "data");
    environment.push_back("XDG_RUNTIME_DIR=" + root_ + "run");
    environment.push_back("TMPDIR=" + root_ + "tmp");
    environment.push_back("VANTU_TIME_SCALE=" + std::to_string(timeScale));
    return environment;
  }

  TestFolder temp_{"launcher"};
  std::string root_;
  bool ok_ = false;
  std::vector<pid_t> running_;
  std::map<pid_t, std::string> outputs_;
  int starts_ = 0;
};

}  // namespace vantu
