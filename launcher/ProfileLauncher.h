#pragma once

#include <string>
#include <vector>

#include "launcher/LauncherFolders.h"

namespace vantu {

// The launcher: started by users, it picks a client profile that no running
// client uses (or has the runtime make a new one), marks it used and starts
// the client runtime with it; started by the client with
//   Launcher /delete <section> <folder>
// (exactly these three arguments, "/delete" in this case) it gives the
// profile of <section> back and deletes <folder>. Anything else on the
// command line starts the client. ClientStart.h and DeleteRequest.h hold the
// two courses.

// Exit statuses.
constexpr int kLauncherDone = 0;        // the runtime was started, or the delete request is done
constexpr int kAnotherLauncher = -1;    // another launcher (or the client component) holds the mutex
constexpr int kNewProfileMissing = -2;  // the runtime did not list the new profile in time

// Runs the launcher for `argv` (argv[0] is the program) with the files in
// `folders`; the exit status.
int RunLauncher(const std::vector<std::string>& argv, const LauncherFolders& folders);

}  // namespace vantu
