#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/File.h"
#include "platform/FileLock.h"
#include "platform/UserFolders.h"

namespace vantu {

namespace {

bool IsOneComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// True when the open folder `fd` is a folder of this process's user that no
// one else may write to; errno set otherwise.
bool IsPrivateFolder(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EPERM;
    return false;
  }
  return true;
}

// $XDG_RUNTIME_DIR opened, when it is usable; -1 otherwise.
int OpenRuntimeFolder(std::string* folder) {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || value[0] != '/') return -1;
  int fd = OpenNoFollow(value, O_PATH | O_DIRECTORY);
  if (fd < 0) return -1;
  if (!IsPrivateFolder(fd)) {
    CloseQuietly(fd);
    return -1;
  }
  *folder = value;
  if (folder->back() != '/') *folder += '/';
  return fd;
}

// The private folder "vantu-<uid>" in the temporary folder, made when
// missing; -1 (errno set) when it cannot be made or is refused.
int OpenPrivateTempFolder(std::string* folder) {
  const std::string temp = TempFolder();
  int tempFd = ::open(temp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (tempFd < 0) return -1;
  const std::string name = "vantu-" + std::to_string(::geteuid());
  if (::mkdirat(tempFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    CloseQuietly(tempFd);
    return -1;
  }
  int fd = OpenNoFollowAt(tempFd, name, O_PATH | O_DIRECTORY);
  CloseQuietly(tempFd);
  if (fd < 0) return -1;
  if (!IsPrivateFolder(fd)) {
    CloseQuietly(fd);
    return -1;
  }
  *folder = temp + name + "/";
  return fd;
}

}  // namespace

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) ::close(fd_);
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      existed_(std::exchange(other.existed_, false)),
      path_(std::move(other.path_)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    existed_ = std::exchange(other.existed_, false);
    path_ = std::move(other.path_);
  }
  return *this;
}

NamedMutex NamedMutex::Create(const std::string& name) {
  NamedMutex mutex;
  if (!IsOneComponent(name)) {
    errno = EINVAL;
    return mutex;
  }
  std::string folder;
  int folderFd = OpenRuntimeFolder(&folder);
  if (folderFd < 0) folderFd = OpenPrivateTempFolder(&folder);
  if (folderFd < 0) return mutex;

  const std::string file = name + ".lock";
  mutex.path_ = folder + file;
  int fd = OpenNoFollowAt(folderFd, file, O_RDWR | O_CREAT, 0600);
  CloseQuietly(folderFd);
  if (fd < 0) return mutex;
  if (!TryLockExclusive(fd)) {
    mutex.existed_ = errno == EWOULDBLOCK;
    CloseQuietly(fd);
    return mutex;
  }
  mutex.fd_ = fd;
  return mutex;
}

}  // namespace vantu
