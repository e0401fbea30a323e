/*
 * Chooses the log folder from the environment alone, always ending it in "/".
 */
#include "host/shell/LogFolder.h"

#include <cstdlib>
#include <cstring>

#include "platform/UserFolders.h"

namespace vantu {

std::string LogFolder() {
  const char* logs = std::getenv("LOGS_DIRECTORY");
  if (logs != nullptr && logs[0] == '/') {
    // Example: "/var/log/A:/var/log/B" gives "/var/log/A/". `first` is never empty, because it
    // starts with the '/'.
    std::string first(logs, std::strcspn(logs, ":"));  // systemd lists several with ":"
    return first.back() == '/' ? first : first + "/";
  }
  return TempFolder() + "pelmo_logs/";
}

}  // namespace vantu
