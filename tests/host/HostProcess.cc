/*
 * Runs a copy of VantuService as a child process inside a private temporary folder tree. The
 * constructor builds the tree, Prepare copies the program and writes its settings, and Start
 * spawns it with TMPDIR and the XDG folders pointed into the tree. Stop, Running and the
 * destructor end or reap the child through pid_, which is -1 whenever no child is known.
 * RunCommand runs a separate one-off invocation and waits for it, and Log gathers the log files
 * plus the captured stdout.
 */
#include "tests/host/HostProcess.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Process.h"
#include "testing/ChildProcessFiles.h"

namespace vantu {

namespace {

// The error_code overload of remove_all reports failures instead of throwing, so cleanup in the
// destructor never throws.
void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace

HostProcess::HostProcess() {
  char pattern[] = "/tmp/vantu-host-XXXXXX";
  // mkdtemp replaces the XXXXXX suffix and creates the folder with mode 0700; on failure root_
  // stays empty and the destructor removes nothing.
  if (::mkdtemp(pattern) != nullptr) root_ = pattern;
  // Parents come before children ("/program" before "/program/data") because mkdir creates one
  // level only; state/ is made later, and only by UseStateFolder.
  for (const char* sub : {"/program", "/program/data", "/program/config", "/data", "/home", "/tmp"}) {
    ::mkdir((root_ + sub).c_str(), 0700);
  }
}

// The child is killed and reaped before the folder is removed, so no process keeps serving from
// files being deleted.
HostProcess::~HostProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    WaitForExit(pid_);
  }
  if (!root_.empty()) RemoveTree(root_);
}

bool HostProcess::Prepare(int cloudPort, const std::string& companyKey, std::string* error,
                          const std::vector<std::string>& extraSettings) {
  const std::string programDir = VANTU_PROGRAM_DIR;
  const std::string program = root_ + "/program/";
  if (!CopyFileTo(programDir + "/VantuService", program + "VantuService", 0755) ||
      !CopyFileTo(programDir + "/data/CmdJson.xml", program + "data/CmdJson.xml", 0644) ||
      !CopyFileTo(programDir + "/data/CmdId.idx", program + "data/CmdId.idx", 0644)) {
    *error = "cannot copy the program folder from " + programDir;
    return false;
  }
  // Each extra setting is appended verbatim after ",\n  ", so {"\"PlainTerminals\": \"false\""}
  // becomes one more member before the closing brace; the text must already be a valid JSON
  // member, as nothing checks it.
  std::string config = "{\n  \"urlhost\": \"127.0.0.1\",\n  \"urlport\": \"" + std::to_string(cloudPort) +
                       "\",\n  \"CommandKey\": \"QUBRATEW\"";
  for (const std::string& setting : extraSettings) config += ",\n  " + setting;
  config += "\n}\n";
  if (!WriteFileText(program + "config/config.cfg", config) ||
      !WriteFileText(program + "config/cor.cfg", "CompanyID#" + companyKey)) {
    *error = "cannot write the settings";
    return false;
  }
  return true;
}

void HostProcess::WriteStatus(bool registered) {
  // Writes {"status": true} or {"status": false}; a failed write is ignored.
  WriteFileText(DataFolder() + "service.json", std::string("{\"status\": ") + (registered ? "true" : "false") + "}\n");
}

void HostProcess::UseStateFolder() {
  stateFolder_ = true;
  ::mkdir(StateFolder().c_str(), 0700);
}

int HostProcess::RunCommand(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> env = InheritedEnvironment();
  // Unlike Start, this always sets STATE_DIRECTORY, falling back to the data folder so the command
  // finds the database wherever the service keeps it.
  env.push_back("STATE_DIRECTORY=" + (stateFolder_ ? StateFolder() : DataFolder()));
  std::vector<std::string> argv = {root_ + "/program/VantuService"};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnOptions options;
  options.environment = &env;
  // Each command overwrites command.txt, so *output holds only this run's text.
  options.stdoutFile = root_ + "/tmp/command.txt";
  options.stderrToStdout = true;
  options.workingDirectory = DataFolder();
  const int status = RunProcess(argv, options);
  *output = ReadFileText(options.stdoutFile);
  return status;
}

bool HostProcess::Start(double timeScale, std::string* error) {
  std::vector<std::string> env = InheritedEnvironment();
  if (stateFolder_) env.push_back("STATE_DIRECTORY=" + StateFolder());
  std::ostringstream scale;
  scale << timeScale;
  // The scale goes through default stream formatting, so 0.1 is passed as "0.1"; STATE_DIRECTORY
  // above is set only after UseStateFolder.
  env.push_back("VANTU_TIME_SCALE=" + scale.str());
  env.push_back("TMPDIR=" + root_ + "/tmp");
  env.push_back("XDG_DATA_HOME=" + root_ + "/home");
  env.push_back("XDG_CONFIG_HOME=" + root_ + "/home");

  std::string program = root_ + "/program/VantuService";
  SpawnOptions options;
  options.environment = &env;
  options.stdoutFile = root_ + "/tmp/stdout.txt";
  options.stderrToStdout = true;
  // The host keeps its files in its working directory when no console user is known.
  options.workingDirectory = DataFolder();
  pid_ = SpawnProcess({program}, options);
  if (pid_ < 0) {
    *error = "cannot start " + program;
    return false;
  }
  return true;
}

bool HostProcess::Running() {
  if (pid_ <= 0) return false;
  // An ended child is reaped and forgotten here, so a later Stop returns true at once.
  if (ReapIfEnded(pid_)) {
    pid_ = -1;
    return false;
  }
  return true;
}

bool HostProcess::Stop(std::chrono::milliseconds timeout, int* exitStatus) {
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 10 ms until the deadline; past it, the child gets SIGKILL, a blocking wait reaps
  // it, and Stop returns false.
  for (;;) {
    if (ReapIfEnded(pid_, exitStatus)) {
      pid_ = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  ::kill(pid_, SIGKILL);
  WaitForExit(pid_);
  pid_ = -1;
  return false;
}

std::string HostProcess::Log() const {
  // Every severity shares one base name; the INFO file, the largest, holds every line.
  return ReadLargestFile(root_ + "/tmp/pelmo_logs") + ReadFileText(root_ + "/tmp/stdout.txt");
}

// WaitUntil re-reads the whole log on each 20 ms poll until the needle appears or the timeout
// passes.
bool HostProcess::WaitForLog(const std::string& needle, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return Log().find(needle) != std::string::npos; }, timeout);
}

}  // namespace vantu
