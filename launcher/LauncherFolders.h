#pragma once

#include <string>

namespace vantu {

// Where the launcher's files live. Every folder text ends in "/".
//   profile folder:        roaming application data + "Vantu/pelmo/", holding
//                          profiles.ini (written by the client runtime) and
//                          profilesflag.ini (which profiles are in use)
//   local company folder:  local application data + "Vantu/", deleted by
//                          every delete request
struct LauncherFolders {
  // The user's folders as the environment gives them (platform/UserFolders.h):
  // trusted as they are, links followed.
  std::string roamingBase;
  std::string localBase;

  // The levels the system adds below each base. Nothing the launcher deletes
  // is reached through a link at one of these levels or below.
  static constexpr char kProfileLevels[] = "Vantu/pelmo";
  static constexpr char kCompanyLevels[] = "Vantu";

  std::string ProfileFolder() const { return roamingBase + kProfileLevels + "/"; }
  std::string CompanyFolder() const { return localBase + kCompanyLevels + "/"; }
  std::string ProfilesIni() const { return ProfileFolder() + "profiles.ini"; }
  std::string ProfileFlagsIni() const { return ProfileFolder() + "profilesflag.ini"; }

  // The process's own user's folders.
  static LauncherFolders ForCurrentUser();
};

}  // namespace vantu
