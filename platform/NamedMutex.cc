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

// $XDG_RUNTIME_DIR opened, when it is usable; none otherwise.
FileDescriptor OpenRuntimeFolder(std::string* folder) {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || value[0] != '/') return FileDescriptor();
  FileDescriptor fd(OpenNoFollow(value, O_PATH | O_DIRECTORY));
  if (!fd.valid() || !IsPrivateFolder(fd.get())) return FileDescriptor();
  *folder = value;
  if (folder->back() != '/') *folder += '/';
  return fd;
}

// The private folder "vantu-<uid>" in the temporary folder, made when
// missing; none (errno set) when it cannot be made or is refused.
FileDescriptor OpenPrivateTempFolder(std::string* folder) {
  const std::string temp = TempFolder();
  const FileDescriptor tempFd(::open(temp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!tempFd.valid()) return FileDescriptor();
  const std::string name = "vantu-" + std::to_string(::geteuid());
  if (::mkdirat(tempFd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return FileDescriptor();
  FileDescriptor fd(OpenNoFollowAt(tempFd.get(), name, O_PATH | O_DIRECTORY));
  if (!fd.valid() || !IsPrivateFolder(fd.get())) return FileDescriptor();
  *folder = temp + name + "/";
  return fd;
}

}  // namespace

NamedMutex NamedMutex::Create(const std::string& name) {
  NamedMutex mutex;
  if (!IsOneComponent(name)) {
    errno = EINVAL;
    return mutex;
  }
  std::string folder;
  FileDescriptor folderFd = OpenRuntimeFolder(&folder);
  if (!folderFd.valid()) folderFd = OpenPrivateTempFolder(&folder);
  if (!folderFd.valid()) return mutex;

  const std::string file = name + ".lock";
  mutex.path_ = folder + file;
  FileDescriptor fd(OpenNoFollowAt(folderFd.get(), file, O_RDWR | O_CREAT, 0600));
  if (!fd.valid()) return mutex;
  if (!TryLockExclusive(fd.get())) {
    mutex.existed_ = errno == EWOULDBLOCK;
    return mutex;
  }
  mutex.fd_ = std::move(fd);
  return mutex;
}

}  // namespace vantu
