#include "platform/ProfileFolderLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/File.h"
#include "platform/FileLock.h"

namespace vantu {

ProfileFolderLock::ProfileFolderLock(ProfileFolderLock&& other) noexcept
    : fd_(std::move(other.fd_)), state_(std::exchange(other.state_, State::kFree)) {}

ProfileFolderLock& ProfileFolderLock::operator=(ProfileFolderLock&& other) noexcept {
  fd_ = std::move(other.fd_);
  state_ = std::exchange(other.state_, State::kFree);
  return *this;
}

ProfileFolderLock ProfileFolderLock::Acquire(const std::string& profileFolder) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the start up.
  FileDescriptor fd(OpenNoFollow(profileFolder + "/" + kFileName, O_RDWR | O_CREAT | O_NONBLOCK));
  if (!fd.valid()) {
    ProfileFolderLock failed;
    failed.state_ = State::kFailed;
    return failed;
  }
  return Lock(std::move(fd));
}

ProfileFolderLock ProfileFolderLock::TakeAt(int folderFd) {
  // Read-only is enough for flock, and leaves a file of another mode alone.
  FileDescriptor fd(OpenNoFollowAt(folderFd, kFileName, O_RDONLY | O_NONBLOCK));
  if (!fd.valid()) {
    ProfileFolderLock none;
    none.state_ = errno == ENOENT ? State::kFree : State::kFailed;
    return none;
  }
  return Lock(std::move(fd));
}

ProfileFolderLock ProfileFolderLock::Lock(FileDescriptor fd) {
  ProfileFolderLock lock;
  if (!TryLockExclusive(fd.get())) {
    lock.state_ = errno == EWOULDBLOCK ? State::kInUse : State::kFailed;
    return lock;
  }
  lock.fd_ = std::move(fd);
  lock.state_ = State::kTaken;
  return lock;
}

}  // namespace vantu
