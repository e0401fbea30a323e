#include "tests/host/HostProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vantu {

namespace {

bool CopyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  out.close();
  return ::chmod(to.c_str(), mode) == 0 && static_cast<bool>(out);
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void RemoveTree(const std::string& path) {
  std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) return;
}

}  // namespace

HostProcess::HostProcess() {
  char pattern[] = "/tmp/vantu-host-XXXXXX";
  if (::mkdtemp(pattern) != nullptr) root_ = pattern;
  for (const char* sub : {"/program", "/program/data", "/program/config", "/data", "/home", "/tmp"}) {
    ::mkdir((root_ + sub).c_str(), 0700);
  }
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!root_.empty()) RemoveTree(root_);
}

bool HostProcess::Prepare(int cloudPort, const std::string& companyKey, std::string* error) {
  const std::string programDir = VANTU_PROGRAM_DIR;
  const std::string program = root_ + "/program/";
  if (!CopyFile(programDir + "/VantuService", program + "VantuService", 0755) ||
      !CopyFile(programDir + "/data/CmdJson.xml", program + "data/CmdJson.xml", 0644) ||
      !CopyFile(programDir + "/data/CmdId.idx", program + "data/CmdId.idx", 0644)) {
    *error = "cannot copy the program folder from " + programDir;
    return false;
  }
  std::string config = "{\n  \"urlhost\": \"127.0.0.1\",\n  \"urlport\": \"" + std::to_string(cloudPort) +
                       "\",\n  \"CommandKey\": \"QUBRATEW\"\n}\n";
  if (!WriteFile(program + "config/config.cfg", config) ||
      !WriteFile(program + "config/cor.cfg", "CompanyID#" + companyKey)) {
    *error = "cannot write the settings";
    return false;
  }
  return true;
}

void HostProcess::WriteStatus(bool registered) {
  WriteFile(DataFolder() + "service.json", std::string("{\"status\": ") + (registered ? "true" : "false") + "}\n");
}

bool HostProcess::Start(double timeScale, std::string* error) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("VANTU_TIME_SCALE=", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0 ||
        entry.rfind("XDG_", 0) == 0 || entry.rfind("NOTIFY_SOCKET=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  std::ostringstream scale;
  scale << timeScale;
  env.push_back("VANTU_TIME_SCALE=" + scale.str());
  env.push_back("TMPDIR=" + root_ + "/tmp");
  env.push_back("XDG_DATA_HOME=" + root_ + "/home");
  env.push_back("XDG_CONFIG_HOME=" + root_ + "/home");
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(&entry[0]);
  envp.push_back(nullptr);

  std::string program = root_ + "/program/VantuService";
  std::string out = root_ + "/tmp/stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The host keeps its files in its working directory when no console user is known.
  std::string dataFolder = DataFolder();
  char* argv[] = {&program[0], nullptr};
  char* here = ::get_current_dir_name();
  std::string cwd = here != nullptr ? here : ".";
  std::free(here);
  if (::chdir(dataFolder.c_str()) != 0) {
    *error = "cannot enter " + dataFolder;
    return false;
  }
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  if (::chdir(cwd.c_str()) != 0) rc = rc == 0 ? 0 : rc;
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    *error = "cannot start " + program;
    return false;
  }
  return true;
}

bool HostProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

bool HostProcess::Stop(std::chrono::milliseconds timeout, int* exitStatus) {
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (exitStatus != nullptr) *exitStatus = status;
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return false;
}

std::string HostProcess::Log() const {
  // Every severity shares one base name; the INFO file, the largest, holds every line.
  std::string text;
  std::string folder = root_ + "/tmp/pelmo_logs";
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::string content = ReadFile(folder + "/" + entry->d_name);
      if (content.size() > text.size()) text.swap(content);
    }
    ::closedir(dir);
  }
  return text + ReadFile(root_ + "/tmp/stdout.txt");
}

bool HostProcess::WaitForLog(const std::string& needle, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return Log().find(needle) != std::string::npos; }, timeout);
}

}  // namespace vantu
