#include "launcher/TreeRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/File.h"
#include "platform/FileDescriptor.h"
#include "platform/ProfileFolderLock.h"

namespace vantu {

namespace {

// What the walk needs to know of an entry, looked at without following a link.
struct EntryFacts {
  bool isFolder = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  // The mount the entry belongs to; where the kernel does not tell, the
  // device stands in (a bind mount of the same file system then goes unseen).
  uint64_t mount = 0;
};

// statx of `name` in `folderFd` ("" with AT_EMPTY_PATH: the folder itself).
bool Look(int folderFd, const char* name, int flags, EntryFacts* facts) {
  struct statx info;
  if (::statx(folderFd, name, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
              STATX_TYPE | STATX_INO | STATX_MNT_ID, &info) != 0) {
    return false;
  }
  facts->isFolder = S_ISDIR(info.stx_mode);
  facts->device = (static_cast<uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  facts->inode = info.stx_ino;
  facts->mount = (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : facts->device;
  return true;
}

bool RemoveEntry(int folderFd, uint64_t mount, const std::string& name);

// The names in the open folder `fd` (which it takes over), without "." and
// "..". Read whole before anything is removed, so that removing never
// disturbs the reading.
bool ReadNames(int fd, std::vector<std::string>* names) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    CloseQuietly(fd);
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names->push_back(entry->d_name);
    }
  }
  const int readError = errno;
  ::closedir(dir);
  errno = readError;
  return readError == 0;
}

// Removes the folder `name` of `folderFd`, which was seen as `seen`, with
// everything in it. A folder that a running client holds (its profile lock)
// is left whole: EBUSY. Otherwise the walk holds that lock itself until the
// folder is gone, and removes the lock file last, so that no client starts
// in a folder half deleted.
bool RemoveFolder(int folderFd, const EntryFacts& seen, const std::string& name) {
  const FileDescriptor fd(OpenNoFollowAt(folderFd, name, O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) return false;
  EntryFacts opened;
  if (!Look(fd.get(), "", AT_EMPTY_PATH, &opened) || opened.device != seen.device || opened.inode != seen.inode) {
    // Swapped for another folder since it was looked at: leave it.
    errno = EAGAIN;
    return false;
  }
  const ProfileFolderLock lock = ProfileFolderLock::TakeAt(fd.get());
  if (lock.state() == ProfileFolderLock::State::kInUse) {
    errno = EBUSY;
    return false;
  }
  // The descriptor stays open for the removals; the reader takes a copy.
  int readFd = ::dup(fd.get());
  std::vector<std::string> names;
  if (readFd < 0 || !ReadNames(readFd, &names)) return false;
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& entry) { return entry != ProfileFolderLock::kFileName; });
  bool ok = true;
  for (const std::string& entry : names) {
    if (!RemoveEntry(fd.get(), seen.mount, entry)) {
      ok = false;
      break;
    }
  }
  return ok && (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// Removes `name` of `folderFd` and everything below it; `mount` is the mount
// the walk stays on.
bool RemoveEntry(int folderFd, uint64_t mount, const std::string& name) {
  EntryFacts facts;
  if (!Look(folderFd, name.c_str(), 0, &facts)) return errno == ENOENT;
  if (!facts.isFolder) return ::unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT;
  if (facts.mount != mount) {
    errno = EXDEV;
    return false;
  }
  return RemoveFolder(folderFd, facts, name);
}

}  // namespace

bool RemoveTreeAt(int folderFd, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  EntryFacts folder;
  if (!Look(folderFd, "", AT_EMPTY_PATH, &folder)) return false;
  return RemoveEntry(folderFd, folder.mount, name);
}

bool ExistsAt(int folderFd, const std::string& name) {
  struct stat info;
  return ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

}  // namespace vantu
