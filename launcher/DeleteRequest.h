#pragma once

#include <string>

#include "launcher/LauncherFolders.h"

namespace vantu {

// A delete request: the client gives the profile of `section` back and asks
// for `folder` (a path, absolute or relative to the working folder) to be
// deleted. It runs without the launcher mutex.
// 1. "IsUsed" of `section` in profilesflag.ini becomes false (section and
//    key made when missing) and the file is saved.
// 2. `folder` is deleted only when it lies inside the profile folder or the
//    local company folder with no link on the way (DeletionTarget.h); the
//    deletion never follows a link (TreeRemoval.h). It is tried up to
//    timing::kDeleteTries times, with a pause after each try, until nothing
//    has its name.
//    A folder refused, or still there after the last try, ends the request
//    here with a line on standard error: the launcher never waits for ever
//    on a folder it cannot remove.
// 3. "tobedeleted" in the working folder is deleted, once.
// 4. The local company folder is deleted, once.
// Always kLauncherDone: the client does not look at the result.
int RunDeleteRequest(const LauncherFolders& folders, const std::u16string& section, const std::string& folder);

}  // namespace vantu
