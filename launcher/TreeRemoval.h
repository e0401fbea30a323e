#pragma once

#include <string>

namespace vantu {

// Removing a folder with everything in it without ever acting outside it.
// The walk goes through folder descriptors, never through path strings:
// every entry is looked at without following links (fstatat with
// AT_SYMLINK_NOFOLLOW), every folder is opened relative to its parent with
// O_NOFOLLOW|O_DIRECTORY and checked to be the folder looked at, and entries
// are removed with unlinkat. So:
//   - a symbolic link is removed as a link; what it points to is untouched;
//   - a folder on another mount than the tree (a mount point, a bind mount
//     included where the kernel reports mounts) is never entered, and as it
//     cannot be removed the walk stops there;
//   - a folder that a running client runtime holds (its profile lock,
//     platform/ProfileFolderLock.h) is left whole, and the walk stops there
//     with errno EBUSY; any other folder holding a lock file is emptied under
//     that lock, taken by the walk, with the lock file removed last, so that
//     no runtime starts in a folder while it is deleted;
//   - files go first, then folders from the deepest upwards, then the folder
//     itself; the walk stops at the first entry that cannot be removed.
// Each folder level holds one descriptor while it is walked; a tree deeper
// than the process may open stops like any other entry that cannot be
// removed. Thread-safe (no state); errno describes a failure.

// Removes the entry `name` (one path component) of the open folder
// `folderFd` (AT_FDCWD: the working folder) and everything below it. True
// when nothing has that name any more, also when nothing had.
bool RemoveTreeAt(int folderFd, const std::string& name);

// True when anything (a link included) has the name `name` in `folderFd`.
bool ExistsAt(int folderFd, const std::string& name);

}  // namespace vantu
