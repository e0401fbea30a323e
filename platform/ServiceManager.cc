#include "platform/ServiceManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/EventLog.h"
#include "platform/File.h"
#include "platform/Process.h"
#include "platform/ProgramPlace.h"

namespace vantu {

const char kServiceName[] = "VantuService";
const char kServiceDisplayName[] = "Corvan房产主机服务(VantuService)";
const char kServiceDescription[] = "Corvan房产主机服务，为各种终端提供信息服务。";
const char kServiceStateFolder[] = "/var/lib/VantuService/";

std::string StateFolderFromEnvironment() {
  const char* state = std::getenv("STATE_DIRECTORY");
  if (state == nullptr || state[0] != '/') return std::string();
  std::string first(state, std::strcspn(state, ":"));  // systemd lists several with ":"
  return first.back() == '/' ? first : first + "/";
}

namespace {

const char kSystemUnitDir[] = "/etc/systemd/system";
const char kUnitFileName[] = "VantuService.service";

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// True when the path may stand quoted as a unit file's program without
// systemd reading any of its characters as quoting, escapes, "%" expansions or
// variables.
bool IsPlainAbsolutePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '%' || c == '$') return false;
  }
  return true;
}

}  // namespace

ServiceManager ServiceManager::FromEnvironment() {
  const char* dir = std::getenv("VANTU_UNIT_DIR");
  if (dir != nullptr && *dir != '\0') return ServiceManager(dir, false);
  return ServiceManager(kSystemUnitDir, true);
}

void ServiceManager::ShowOnStderr(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kServiceName, message.c_str());
}

ServiceManager::ServiceManager(std::string unitDir, bool useSystemctl, MessageSink showMessage)
    : unitDir_(std::move(unitDir)), useSystemctl_(useSystemctl), showMessage_(std::move(showMessage)) {}

std::string ServiceManager::UnitFilePath() const { return unitDir_ + "/" + kUnitFileName; }

bool ServiceManager::IsServiceInstalled() const {
  struct stat info;
  return ::stat(UnitFilePath().c_str(), &info) == 0;
}

std::string ServiceManager::UnitFileText(const std::string& programPath) {
  if (!IsPlainAbsolutePath(programPath)) return std::string();
  std::string text;
  text += "[Unit]\n";
  text += std::string("Description=") + kServiceDisplayName + " " + kServiceDescription + "\n";
  // Started once the network is up, as a delayed automatic start would be.
  text += "Wants=network-online.target\n";
  text += "After=network-online.target\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=\"" + programPath + "\"\n";
  // The data folder when nobody is logged in at the console: the working
  // directory, private to root. The logs: a folder only root may write.
  text += std::string("StateDirectory=") + kServiceName + "\n";
  text += "StateDirectoryMode=0700\n";
  text += std::string("WorkingDirectory=/var/lib/") + kServiceName + "\n";
  text += std::string("LogsDirectory=") + kServiceName + "\n";
  // Sandboxing that leaves the service what it needs: root, the console
  // user's home (homes under /home: its settings, and a database an earlier
  // version kept there, which is moved out), TCP and UDP broadcast, /proc,
  // /sys and udev's database for the machine identity.
  text += "NoNewPrivileges=yes\n";
  text += "PrivateTmp=yes\n";
  text += "ProtectSystem=strict\n";
  text += "ReadWritePaths=-/home\n";
  text += "ProtectKernelTunables=yes\n";
  text += "ProtectControlGroups=yes\n";
  text += "RestrictSUIDSGID=yes\n";
  text += "LockPersonality=yes\n";
  text += "RestrictRealtime=yes\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

void ServiceManager::InstallService(const std::string& programPath) const {
  if (IsServiceInstalled()) return;
  if (!IsDirectory(unitDir_)) {
    showMessage_("Couldn't open service manager");
    return;
  }
  std::string text = UnitFileText(programPath);
  if (text.empty()) {
    showMessage_("Couldn't create service");
    return;
  }
  // A root service must run a program only root can change.
  const std::string level = LevelOthersCanChange(programPath);
  if (!level.empty()) {
    showMessage_("Couldn't create service: " + level + " can be changed by users other than root");
    return;
  }
  if (!CreateNewFile(UnitFilePath(), text, 0644)) {
    showMessage_("Couldn't create service");
    return;
  }
  // As with the description and the delayed start, a failure to enable
  // leaves the service installed.
  RunSystemctl("daemon-reload");
  RunSystemctl("enable");
}

void ServiceManager::UninstallService() const {
  if (!IsServiceInstalled()) return;
  RunSystemctl("stop");
  RunSystemctl("disable");
  if (::unlink(UnitFilePath().c_str()) != 0) {
    ReportEventMessage("Service could not be deleted");
    return;
  }
  RunSystemctl("daemon-reload");
}

bool ServiceManager::StartService() const { return RunSystemctl("start"); }

bool ServiceManager::StopService() const { return RunSystemctl("stop"); }

bool ServiceManager::RunSystemctl(const char* verb) const {
  if (!useSystemctl_) return false;
  std::vector<std::string> args = {"systemctl", verb};
  if (std::string(verb) != "daemon-reload") args.push_back(kUnitFileName);
  SpawnOptions options;
  options.searchPath = true;
  return RunProcess(args, options) == 0;
}

}  // namespace vantu
