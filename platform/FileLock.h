#pragma once

namespace vantu {

// The advisory lock the system's named locks are made of (NamedMutex.h,
// ProfileFolderLock.h): an exclusive flock on an open regular file, not
// waiting. It lives as long as the open file description (not inherited
// across exec when the file was opened with O_CLOEXEC).
//
// True when `fd` now holds the lock. False with errno EINVAL when `fd` is
// not a regular file (someone put another kind of file in the lock's place),
// EWOULDBLOCK when another holder has it, or what failed. Thread-safe.
bool TryLockExclusive(int fd);

}  // namespace vantu
