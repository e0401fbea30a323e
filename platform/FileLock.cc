/*
 * Another kind of file in the lock's place is refused before flock, and the lock is tried without
 * waiting, retrying only after EINTR.
 */
#include "platform/FileLock.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace vantu {

bool TryLockExclusive(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace vantu
