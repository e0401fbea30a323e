#pragma once

#include <string>

#include "launcher/LauncherFolders.h"

namespace vantu {

// A delete request: the client gives the profile of `section` back and asks
// for `folder` (a path, absolute or relative to the working folder) to be
// deleted. The client starts it from its working folder, often just before
// it ends, while a launcher may be starting another client and other clients
// hold their profiles.
// 1. `section` must be a name the flag file can hold (ProfileFlags.h's
//    SectionNameProblem): another is refused with a line on standard error,
//    and no profile is given back; the deletions below run all the same.
// 2. `folder` is deleted only when it lies inside the profile folder or the
//    local company folder with no link on the way (DeletionTarget.h); the
//    deletion never follows a link (TreeRemoval.h). A folder that is, lies
//    in or holds a profile folder a running client holds is waited for: the
//    deletion is tried up to timing::kDeleteTries times,
//    with a pause after each try, until nothing has the folder's name. A
//    folder refused, still held or still there after the last try is left
//    with a line on standard error: the launcher never waits for ever.
// 3. Then the profile is given back: "IsUsed" of `section` in
//    profilesflag.ini becomes false (section and key made when missing),
//    read, changed and saved under the single-instance lock, so that a
//    launcher starting meanwhile neither loses the change nor starts a client
//    in the folder while it is deleted. The lock is waited for
//    (timing::kLockTries); held by another all that time, the profile is not
//    given back. Nor is it when a running client still holds the folder: a
//    profile in use is never offered to the next launcher.
// 4. "tobedeleted" in the working folder is deleted, once.
// 5. The local company folder is deleted, once.
// 4 and 5 run whatever became of 1 to 3.
// Always kLauncherDone: the client does not look at the result.
int RunDeleteRequest(const LauncherFolders& folders, const std::u16string& section, const std::string& folder);

}  // namespace vantu
