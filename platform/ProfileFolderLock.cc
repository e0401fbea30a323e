#include "platform/ProfileFolderLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/File.h"
#include "platform/FileLock.h"

namespace vantu {

ProfileFolderLock::~ProfileFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

ProfileFolderLock::ProfileFolderLock(ProfileFolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), state_(std::exchange(other.state_, State::kFree)) {}

ProfileFolderLock& ProfileFolderLock::operator=(ProfileFolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    state_ = std::exchange(other.state_, State::kFree);
  }
  return *this;
}

ProfileFolderLock ProfileFolderLock::Acquire(const std::string& profileFolder) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the start up.
  const int fd = OpenNoFollow(profileFolder + "/" + kFileName, O_RDWR | O_CREAT | O_NONBLOCK);
  if (fd < 0) {
    ProfileFolderLock failed;
    failed.state_ = State::kFailed;
    return failed;
  }
  return Lock(fd);
}

ProfileFolderLock ProfileFolderLock::TakeAt(int folderFd) {
  // Read-only is enough for flock, and leaves a file of another mode alone.
  const int fd = OpenNoFollowAt(folderFd, kFileName, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    ProfileFolderLock none;
    none.state_ = errno == ENOENT ? State::kFree : State::kFailed;
    return none;
  }
  return Lock(fd);
}

ProfileFolderLock ProfileFolderLock::Lock(int fd) {
  ProfileFolderLock lock;
  if (!TryLockExclusive(fd)) {
    lock.state_ = errno == EWOULDBLOCK ? State::kInUse : State::kFailed;
    CloseQuietly(fd);
    return lock;
  }
  lock.fd_ = fd;
  lock.state_ = State::kTaken;
  return lock;
}

}  // namespace vantu
