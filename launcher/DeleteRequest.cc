#include "launcher/DeleteRequest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "launcher/DeletionTarget.h"
#include "launcher/LauncherTimetable.h"
#include "launcher/ProfileFlags.h"
#include "launcher/ProfileLauncher.h"
#include "launcher/TreeRemoval.h"
#include "platform/FileDescriptor.h"
#include "platform/NamedMutex.h"
#include "text/CodePage.h"

namespace vantu {

namespace {

constexpr char kToBeDeleted[] = "tobedeleted";

// What became of the folder a request names.
enum class FolderOutcome {
  kGone,     // deleted, or never there
  kRefused,  // not one the launcher may delete
  kStuck,    // could not be removed
  kInUse,    // a running client holds it
};

// `text` for a line of standard error: control characters (a line break
// that would make a line of its own) are shown as \xNN.
std::string Shown(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string ShownSection(const std::u16string& section) { return Shown(Utf16ToUtf8ReplacingInvalid(section)); }

// The single-instance lock, waited for while another launcher holds it.
NamedMutex WaitForLauncherMutex() {
  for (int attempt = 1;; ++attempt) {
    NamedMutex mutex = NamedMutex::Create(kLauncherMutexName);
    if (!mutex.existed() || attempt >= timing::kLockTries) return mutex;
    std::this_thread::sleep_for(timing::LockRetryPause());
  }
}

void GiveProfileBack(const LauncherFolders& folders, const std::u16string& section) {
  const NamedMutex mutex = WaitForLauncherMutex();
  if (mutex.existed()) {
    std::fprintf(stderr, "Launcher: the single-instance lock stayed taken; profile %s not given back\n",
                 ShownSection(section).c_str());
    return;
  }
  if (!mutex.held()) {
    std::fprintf(stderr, "Launcher: cannot take the single-instance lock (%s); going on without it\n",
                 std::strerror(errno));
  }
  ProfileFlags flags(folders.ProfileFlagsIni());
  // A file that is there but cannot be read (a link, too large, broken) is
  // left alone: saving the one section would drop every other profile's flag.
  if (!flags.Load() && errno != ENOENT) {
    std::fprintf(stderr, "Launcher: cannot read %s (%s); profile %s not given back\n", flags.path().c_str(),
                 std::strerror(errno), ShownSection(section).c_str());
    return;
  }
  flags.SetUsed(section, false);
  if (!flags.Save()) {
    std::fprintf(stderr, "Launcher: cannot write %s: %s\n", flags.path().c_str(), std::strerror(errno));
  }
}

// One try at the folder, opened afresh: what was checked is what is deleted.
FolderOutcome TryFolder(const LauncherFolders& folders, const std::string& folder) {
  const DeletionTarget target = DeletionTarget::Open(
      folder, {{folders.roamingBase, LauncherFolders::kProfileLevels},
               {folders.localBase, LauncherFolders::kCompanyLevels}});
  switch (target.state()) {
    case DeletionTarget::State::kRefused:
      std::fprintf(stderr, "Launcher: refusing to delete %s: %s\n", Shown(folder).c_str(),
                   Shown(target.why()).c_str());
      return FolderOutcome::kRefused;
    case DeletionTarget::State::kAbsent:
      return FolderOutcome::kGone;
    case DeletionTarget::State::kInUse:
      return FolderOutcome::kInUse;
    case DeletionTarget::State::kOpen:
      break;
  }
  if (RemoveTreeAt(target.folderFd(), target.name())) return FolderOutcome::kGone;
  const bool inUse = errno == EBUSY;
  if (!ExistsAt(target.folderFd(), target.name())) return FolderOutcome::kGone;
  return inUse ? FolderOutcome::kInUse : FolderOutcome::kStuck;
}

// Step 2. A refused folder is refused at once; one that is held or will not
// go is tried again until the tries run out.
FolderOutcome DeleteNamedFolder(const LauncherFolders& folders, const std::string& folder) {
  FolderOutcome outcome = FolderOutcome::kStuck;
  for (int attempt = 0; attempt < timing::kDeleteTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(timing::DeleteRetryPause());
    outcome = TryFolder(folders, folder);
    if (outcome == FolderOutcome::kGone || outcome == FolderOutcome::kRefused) return outcome;
  }
  if (outcome == FolderOutcome::kInUse) {
    std::fprintf(stderr, "Launcher: %s is in use by a running client; left as it is\n", Shown(folder).c_str());
  } else {
    std::fprintf(stderr, "Launcher: cannot delete %s after %d tries; giving up\n", Shown(folder).c_str(),
                 timing::kDeleteTries);
  }
  return outcome;
}

// Step 5: the levels of the company folder below the local base.
void DeleteCompanyFolder(const LauncherFolders& folders) {
  const FileDescriptor fd(::open(folders.localBase.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) RemoveTreeAt(fd.get(), LauncherFolders::kCompanyLevels);
}

}  // namespace

int RunDeleteRequest(const LauncherFolders& folders, const std::u16string& section, const std::string& folder) {
  const std::string sectionProblem = SectionNameProblem(section);
  if (!sectionProblem.empty()) {
    std::fprintf(stderr, "Launcher: refusing section \"%s\": %s; no profile given back\n",
                 ShownSection(section).c_str(), sectionProblem.c_str());
  }
  const FolderOutcome outcome = DeleteNamedFolder(folders, folder);
  if (sectionProblem.empty()) {
    if (outcome == FolderOutcome::kInUse) {
      std::fprintf(stderr, "Launcher: profile %s not given back: its folder is in use\n",
                   ShownSection(section).c_str());
    } else {
      GiveProfileBack(folders, section);
    }
  }
  RemoveTreeAt(AT_FDCWD, kToBeDeleted);
  DeleteCompanyFolder(folders);
  return kLauncherDone;
}

}  // namespace vantu
