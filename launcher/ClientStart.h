#pragma once

#include "launcher/LauncherFolders.h"

namespace vantu {

// Starting a client (ProfileLauncher.h's exit statuses):
// 1. Take the launcher mutex (platform/NamedMutex.h). When another holds it,
//    start nothing: kAnotherLauncher. When it cannot be made at all, say so
//    on standard error and go on without it.
// 2. No readable profiles.ini (the runtime has made no profile yet): start
//    the runtime with "-no-remote" alone.
// 3. Else the first free section of profilesflag.ini (ProfileFlags.h),
//    read after the mutex is taken so that the launcher before this one is
//    seen, becomes used, the file is saved, and the runtime starts with
//    "-no-remote -P <profile name>".
// 4. Else a new profile is asked for: "-CreateProfile <new name>", then
//    profiles.ini is read afresh timing::kNewProfileReads times, with a
//    pause after each read, until a section's "Name" is the new name. Listed:
//    the runtime starts with "-no-remote -P <new name>"; never listed:
//    kNewProfileMissing. The new profile gets no section in profilesflag.ini.
// Whether the runtime starts is not checked: every start is kLauncherDone.
// The mutex is held until the function returns.
int StartClient(const LauncherFolders& folders);

}  // namespace vantu
