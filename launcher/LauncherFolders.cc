/*
 * Fills a LauncherFolders with the current user's roaming and local application data folders.
 */
#include "launcher/LauncherFolders.h"

#include "platform/UserFolders.h"

namespace vantu {

LauncherFolders LauncherFolders::ForCurrentUser() {
  LauncherFolders folders;
  folders.roamingBase = RoamingAppDataFolder();
  folders.localBase = LocalAppDataFolder();
  return folders;
}

}  // namespace vantu
