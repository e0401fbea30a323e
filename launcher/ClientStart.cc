/*
 * Chooses a profile for a new client while holding the launcher mutex and starts the runtime with
 * it. The choice is a first run when profiles.ini cannot be read, a free section from the flag
 * file, or a new profile that StartWithNewProfile asks the runtime to create and then waits to see
 * listed.
 */
#include "launcher/ClientStart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "launcher/LauncherTimetable.h"
#include "launcher/ProfileFlags.h"
#include "launcher/ProfileLauncher.h"
#include "launcher/ProfileList.h"
#include "launcher/ProfileName.h"
#include "launcher/RuntimeStart.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"

namespace vantu {

namespace {

// Asks the runtime for a new profile and waits until profiles.ini lists it.
int StartWithNewProfile(const LauncherFolders& folders) {
  // The name is made once and used for the creation, the listing check and the start.
  const std::u16string name = NewProfileName();
  // The launcher stays alive while it waits: reap the creator when it ends.
  ReapWhenEnded(StartRuntime(CreateProfileArguments(name)));
  const std::string profilesIni = folders.ProfilesIni();
  const bool listed = ReadUntilFound(
      [&] {
        ProfileList list;
        return list.Load(profilesIni) && list.Lists(name);
      },
      timing::kNewProfileReads, [] { std::this_thread::sleep_for(timing::NewProfileReadPause()); });
  if (!listed) return kNewProfileMissing;
  StartRuntime(UseProfileArguments(name));
  return kLauncherDone;
}

}  // namespace

int StartClient(const LauncherFolders& folders) {
  // The mutex object lives until the function returns, so the lock covers the reading and saving
  // of the flags.
  NamedMutex mutex = NamedMutex::Create(kLauncherMutexName);
  if (mutex.existed()) return kAnotherLauncher;
  if (!mutex.held()) {
    std::fprintf(stderr, "Launcher: cannot take the single-instance lock (%s); going on without it\n",
                 std::strerror(errno));
  }

  // The temporary list only tests whether profiles.ini loads.
  if (!ProfileList().Load(folders.ProfilesIni())) {
    StartRuntime(FirstRunArguments());
    return kLauncherDone;
  }

  ProfileFlags flags(folders.ProfileFlagsIni());
  flags.Load();
  std::u16string section;
  if (!flags.FindFree(&section)) return StartWithNewProfile(folders);
  // The section is marked used and saved before the runtime starts, so the next launcher to take
  // the mutex sees it taken; a failed save is only reported.
  flags.SetUsed(section, true);
  if (!flags.Save()) {
    std::fprintf(stderr, "Launcher: cannot write %s: %s\n", flags.path().c_str(), std::strerror(errno));
  }
  StartRuntime(UseProfileArguments(ProfileNameOfSection(section)));
  return kLauncherDone;
}

}  // namespace vantu
