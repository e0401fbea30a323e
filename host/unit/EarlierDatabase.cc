#include "host/unit/EarlierDatabase.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <glog/logging.h>

#include "config/DataProc.h"
#include "host/store/OfflineService.h"
#include "platform/File.h"
#include "platform/FileDescriptor.h"

namespace vantu {

namespace {

// Files SQLite may keep beside a database.
const char* const kCompanions[] = {"-journal", "-wal", "-shm"};
// The copy before it is complete; a leftover of a crash is replaced.
const char kMovingSuffix[] = ".moving";
// The status file is a few bytes (ServiceStatusFile).
constexpr size_t kMaxStatusBytes = 4096;

std::string Reason() { return std::strerror(errno); }

// The database and its companions, when every one that is there may be taken.
bool MayTake(const OwnedFolder& folder) {
  if (!folder.IsOwnFile(kOfflineDatabaseName)) {
    LOG(WARNING) << "Earlier offline database left in " << folder.path() << " (" << Reason()
                 << "): not a regular file of root or the folder's user";
    return false;
  }
  for (const char* suffix : kCompanions) {
    const std::string name = std::string(kOfflineDatabaseName) + suffix;
    struct stat info;
    if (!folder.Inspect(name, &info)) continue;  // not there
    if (!folder.IsOwnFile(name)) {
      LOG(WARNING) << "Earlier offline database left in " << folder.path() << ": " << name
                   << " is not a regular file of root or the folder's user";
      return false;
    }
  }
  return true;
}

bool SyncFile(const std::string& path) {
  const FileDescriptor fd(OpenNoFollow(path, O_RDONLY));
  return fd.valid() && ::fsync(fd.get()) == 0;
}

void CopyStatusFile(const OwnedFolder& from, const OwnedFolder& to) {
  std::string status;
  struct stat info;
  if (to.Inspect(kServiceStatusName, &info) || !from.ReadFile(kServiceStatusName, kMaxStatusBytes, &status)) return;
  to.ReplaceFile(kServiceStatusName, status, 0600);
}

}  // namespace

EarlierDatabase MoveEarlierDatabase(const OwnedFolder& userFolder, const OwnedFolder& stateFolder) {
  struct stat info;
  if (!userFolder.Inspect(kOfflineDatabaseName, &info)) return EarlierDatabase::kNone;
  const std::string source = userFolder.path() + kOfflineDatabaseName;
  if (!MayTake(userFolder)) return EarlierDatabase::kRefused;

  const std::string target = stateFolder.path() + kOfflineDatabaseName;
  if (stateFolder.Inspect(kOfflineDatabaseName, &info)) {
    // Reading it rolls back a journal a crash left, so none is left to
    // be applied to the copy that may take its place.
    if (OfflineService::CountAccounts(target) != 0) {
      LOG(WARNING) << "Earlier offline database left in " << source << ": " << target
                   << " holds accounts of its own and stays the host's database";
      return EarlierDatabase::kLeft;
    }
  }

  const std::string moving = std::string(kOfflineDatabaseName) + kMovingSuffix;
  stateFolder.RemoveFile(moving);  // a copy a crash cut short
  if (!OfflineService::CopyDatabase(source, stateFolder.path() + moving)) {
    LOG(ERROR) << "Earlier offline database " << source << " could not be copied; it stays where it is";
    return EarlierDatabase::kFailed;
  }
  // The copy is whole on disk before it takes the database's name, and that
  // name is durable before the original goes.
  for (const char* suffix : kCompanions) stateFolder.RemoveFile(std::string(kOfflineDatabaseName) + suffix);
  if (!SyncFile(stateFolder.path() + moving) || !stateFolder.Rename(moving, kOfflineDatabaseName) ||
      !stateFolder.Sync()) {
    LOG(ERROR) << "Earlier offline database " << source << " could not be put in " << target << " (" << Reason()
               << "); it stays where it is";
    stateFolder.RemoveFile(moving);
    return EarlierDatabase::kFailed;
  }
  CopyStatusFile(userFolder, stateFolder);
  if (!userFolder.RemoveFile(kOfflineDatabaseName)) {
    LOG(WARNING) << "Earlier offline database moved to " << target << " but not removed from " << source << " ("
                 << Reason() << ")";
  }
  for (const char* suffix : kCompanions) userFolder.RemoveFile(std::string(kOfflineDatabaseName) + suffix);
  userFolder.Sync();
  LOG(INFO) << "Earlier offline database moved from " << source << " to " << target;
  return EarlierDatabase::kMoved;
}

}  // namespace vantu
