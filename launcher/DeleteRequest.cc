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
#include "text/CodePage.h"

namespace vantu {

namespace {

constexpr char kToBeDeleted[] = "tobedeleted";

void GiveProfileBack(const LauncherFolders& folders, const std::u16string& section) {
  ProfileFlags flags(folders.ProfileFlagsIni());
  // A file that is there but cannot be read (a link, too large, broken) is
  // left alone: saving the one section would drop every other profile's flag.
  if (!flags.Load() && errno != ENOENT) {
    std::fprintf(stderr, "Launcher: cannot read %s (%s); profile %s not given back\n", flags.path().c_str(),
                 std::strerror(errno), Utf16ToUtf8Text(section).c_str());
    return;
  }
  flags.SetUsed(section, false);
  if (!flags.Save()) {
    std::fprintf(stderr, "Launcher: cannot write %s: %s\n", flags.path().c_str(), std::strerror(errno));
  }
}

// Step 2: true when `folder` is gone, so that the request may go on.
bool DeleteNamedFolder(const LauncherFolders& folders, const std::string& folder) {
  const DeletionTarget target = DeletionTarget::Open(
      folder, {{folders.roamingBase, LauncherFolders::kProfileLevels},
               {folders.localBase, LauncherFolders::kCompanyLevels}});
  if (target.state() == DeletionTarget::State::kRefused) {
    std::fprintf(stderr, "Launcher: refusing to delete %s: %s\n", folder.c_str(), target.why().c_str());
    return false;
  }
  if (target.state() == DeletionTarget::State::kAbsent) return true;
  for (int attempt = 0; attempt < timing::kDeleteTries; ++attempt) {
    RemoveTreeAt(target.folderFd(), target.name());
    if (!ExistsAt(target.folderFd(), target.name())) return true;
    std::this_thread::sleep_for(timing::DeleteRetryPause());
  }
  std::fprintf(stderr, "Launcher: cannot delete %s after %d tries; giving up\n", folder.c_str(),
               timing::kDeleteTries);
  return false;
}

// Step 4: the levels of the company folder below the local base.
void DeleteCompanyFolder(const LauncherFolders& folders) {
  int fd = ::open(folders.localBase.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  RemoveTreeAt(fd, LauncherFolders::kCompanyLevels);
  ::close(fd);
}

}  // namespace

int RunDeleteRequest(const LauncherFolders& folders, const std::u16string& section, const std::string& folder) {
  GiveProfileBack(folders, section);
  if (!DeleteNamedFolder(folders, folder)) return kLauncherDone;
  RemoveTreeAt(AT_FDCWD, kToBeDeleted);
  DeleteCompanyFolder(folders);
  return kLauncherDone;
}

}  // namespace vantu
