#include "testing/RunnerProcess.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <sstream>

#include "platform/Process.h"
#include "testing/ChildProcessFiles.h"

namespace vantu {

RunnerProcess::RunnerProcess() {
  char pattern[] = "/tmp/vantu-runner-XXXXXX";
  if (::mkdtemp(pattern) != nullptr) root_ = pattern;
  for (const char* sub : {"/program", "/home", "/tmp"}) ::mkdir((root_ + sub).c_str(), 0700);
}

RunnerProcess::~RunnerProcess() {
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

bool RunnerProcess::Prepare(int cloudPort, const std::string& companyKey, std::string* error,
                            const std::vector<std::string>& extraSettings) {
  if (!CopyProgramFiles(ProgramFolder(),
                        {"pelmorunner", "libvanturuntime.so", "components/libvantudata.so", "data/CmdJson.xml",
                         "data/CmdId.idx"},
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

  const std::vector<std::string> env = ChildEnvironment(root_ + "/tmp", Home(), timeScale);
  std::vector<std::string> argv = {ProgramFolder() + "/pelmorunner"};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnOptions options;
  options.environment = &env;
  options.stdinFile = inputFile;
  options.stdoutFile = outputFile;
  options.workingDirectory = ProgramFolder();
  options.stderrFile = errorFile;
  const pid_t pid = SpawnProcess(argv, options);
  if (pid < 0) return result;

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = false;
  while (!(ended = ReapIfEnded(pid, &status)) && std::chrono::steady_clock::now() < deadline) {
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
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

std::string RunnerProcess::Log() const { return ReadLargestFile(root_ + "/tmp/pelmo_logs"); }

}  // namespace vantu
