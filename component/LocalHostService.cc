/*
 * Starts and stops the local host service through systemctl. After a stop it also finds the
 * service's process by executable name in /proc and sends it SIGTERM. A detached thread sends
 * SIGKILL after the delay only if the same process, matched by pid, start time and name, is still
 * there.
 */
#include "component/LocalHostService.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "component/ComponentTimetable.h"
#include "platform/File.h"
#include "platform/Process.h"

namespace vantu {
namespace {

constexpr char kServiceName[] = "VantuService";
constexpr char kDeletedSuffix[] = " (deleted)";

void RunServiceManager(const char* verb) {
  SpawnOptions options;
  options.searchPath = true;
  // systemctl is found through PATH; the child is reaped in the background, and a failed spawn is
  // ignored.
  const pid_t child = SpawnProcess({"systemctl", verb, kServiceName}, options);
  if (child > 0) ReapWhenEnded(child);
}

bool IsNumber(const char* text) {
  // An empty name is not a number; only /proc entries named by digits are processes.
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

}  // namespace

void StartLocalHostService() { RunServiceManager("start"); }

void StopLocalHostService() {
  RunServiceManager("stop");
  KillProcessByName(kServiceName);
}

std::string ProgramNameOf(int pid) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink does not end the text with a null, so the returned length is used; "" comes back when
  // the link cannot be read, such as for an ended process.
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::string();
  std::string path(target, static_cast<size_t>(length));
  const std::string deleted = kDeletedSuffix;
  // The kernel adds " (deleted)" when the executable was replaced; e.g. "/opt/bin/VantuService
  // (deleted)" still yields "VantuService".
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    path.resize(path.size() - deleted.size());
  }
  // With no slash, rfind's npos plus one is 0 and the whole path is the name.
  return path.substr(path.rfind('/') + 1);
}

unsigned long long StartTimeOf(int pid) {
  std::string stat;
  if (!ReadRegularFile("/proc/" + std::to_string(pid) + "/stat", 4096, &stat)) return 0;
  // The command name (field 2) may hold spaces and parentheses; the fields
  // after its last ")" are plain. The start time is field 22.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // Skipping ") " starts the stream at field 3, hence the index's first value.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

bool KillProcessByName(const std::string& name) { return KillProcessByName(name, timing::HostServiceKillDelay()); }

bool KillProcessByName(const std::string& name, std::chrono::milliseconds killAfter) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  int match = -1;
  while (dirent* entry = ::readdir(proc)) {
    if (!IsNumber(entry->d_name)) continue;
    const int pid = std::atoi(entry->d_name);
    // This process is never matched, and only the first match found is signalled.
    if (pid != ::getpid() && ProgramNameOf(pid) == name) {
      match = pid;
      break;
    }
  }
  ::closedir(proc);
  if (match < 0) return false;
  // Read before SIGTERM so the delayed check can tell a reused pid: a new process there, or an
  // ended one (0), has another start time.
  const unsigned long long started = StartTimeOf(match);
  if (::kill(match, SIGTERM) != 0) return false;
  std::thread([match, started, name, killAfter] {
    std::this_thread::sleep_for(killAfter);
    if (StartTimeOf(match) == started && ProgramNameOf(match) == name) ::kill(match, SIGKILL);
  }).detach();
  // True once SIGTERM was sent, whether or not the process ends.
  return true;
}

}  // namespace vantu
