#include "host/shell/LogFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/UserFolders.h"

namespace vantu {

namespace {

const char kLogPrefix[] = "VantuService.";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string LogFolder() {
  const char* logs = std::getenv("LOGS_DIRECTORY");
  if (logs != nullptr && logs[0] == '/') {
    std::string first(logs, std::strcspn(logs, ":"));  // systemd lists several with ":"
    return first.back() == '/' ? first : first + "/";
  }
  return TempFolder() + "pelmo_logs/";
}

void RemoveOldLogFiles(const std::string& folder, std::time_t now) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const std::string ownSuffix = "." + std::to_string(::getpid());
  const std::time_t oldest = now - static_cast<std::time_t>(kLogRetentionDays) * 24 * 60 * 60;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, sizeof kLogPrefix - 1, kLogPrefix) != 0 || EndsWith(name, ownSuffix)) continue;
    struct stat info;
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode) && info.st_mtime < oldest) ::unlinkat(fd, name.c_str(), 0);
  }
  ::closedir(dir);  // closes fd too
}

}  // namespace vantu
