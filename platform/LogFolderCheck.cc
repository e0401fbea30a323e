#include "platform/LogFolderCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileDescriptor.h"

namespace vantu {
namespace {

// Why the folder behind `fd` must not take the logs; "" when it may.
std::string RefusalOf(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  if (info.st_uid != ::geteuid()) return "owned by uid " + std::to_string(info.st_uid);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    return "writable by other users";
  }
  return std::string();
}

}  // namespace

bool PrepareLogFolder(const std::string& folder, std::string* refusal) {
  ::mkdir(folder.c_str(), 0700);  // its owner's alone; an existing folder is checked below
  // O_NOFOLLOW with a trailing "/" would follow a link; the name goes without.
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    *refusal = (errno == ELOOP || errno == ENOTDIR) ? "a symbolic link or not a folder" : std::strerror(errno);
    return false;
  }
  *refusal = RefusalOf(fd.get());
  return refusal->empty();
}

}  // namespace vantu
