#include "platform/OwnedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/File.h"
#include "platform/UserFolders.h"

namespace vantu {

namespace {

// The levels of `path`, without empty and "." components.
std::vector<std::string> LevelsOf(const std::string& path) {
  std::vector<std::string> levels;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string level = path.substr(start, slash - start);
    if (!level.empty() && level != ".") levels.push_back(level);
    start = slash + 1;
  }
  return levels;
}

}  // namespace

OwnedFolder::~OwnedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

OwnedFolder::OwnedFolder(OwnedFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      uid_(other.uid_),
      gid_(other.gid_),
      giveToUser_(other.giveToUser_) {}

OwnedFolder& OwnedFolder::operator=(OwnedFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    uid_ = other.uid_;
    gid_ = other.gid_;
    giveToUser_ = other.giveToUser_;
  }
  return *this;
}

OwnedFolder OwnedFolder::Open(const std::string& path, bool create) {
  OwnedFolder folder;
  folder.path_ = path;
  const UserAccount* acting = ActingUser();
  folder.uid_ = acting != nullptr ? acting->uid : ::geteuid();
  folder.gid_ = acting != nullptr ? acting->gid : ::getegid();
  folder.giveToUser_ = folder.uid_ != ::geteuid();

  const std::vector<std::string> levels = LevelsOf(path);
  const bool fromRoot = !path.empty() && path[0] == '/';
  // The start is the last level itself when the path has no other.
  int fd = ::open(fromRoot ? "/" : ".", (levels.empty() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return folder;
  if (!folder.MayPass(fd)) {
    CloseQuietly(fd);
    return folder;
  }
  for (size_t i = 0; i < levels.size(); ++i) {
    int next = folder.OpenLevel(fd, levels[i], create, i + 1 == levels.size());
    CloseQuietly(fd);
    if (next < 0) return folder;
    fd = next;
  }
  folder.fd_ = fd;
  return folder;
}

bool OwnedFolder::MayPass(int fd) const {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (info.st_uid != 0 && info.st_uid != uid_) {
    errno = EPERM;
    return false;
  }
  return true;
}

int OwnedFolder::OpenLevel(int parentFd, const std::string& name, bool create, bool last) const {
  if (name == "..") {
    errno = EINVAL;
    return -1;
  }
  // Levels on the way need only be searched (O_PATH); the folder itself is
  // read, synced and has its mode changed, which needs a real descriptor.
  const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY;
  int fd = OpenNoFollowAt(parentFd, name, flags);
  bool made = false;
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(parentFd, name.c_str(), 0700) == 0) {
      made = true;
    } else if (errno != EEXIST) {  // EEXIST: someone else made it meanwhile
      return -1;
    }
    fd = OpenNoFollowAt(parentFd, name, flags);
  }
  if (fd < 0) return -1;
  // A level made here belongs to the folder's user; fchownat on the
  // descriptor itself, since an O_PATH descriptor refuses fchown.
  if (made && giveToUser_ && ::fchownat(fd, "", uid_, gid_, AT_EMPTY_PATH) != 0) {
    CloseQuietly(fd);
    return -1;
  }
  if (!MayPass(fd)) {
    CloseQuietly(fd);
    return -1;
  }
  return fd;
}

bool OwnedFolder::SetMode(mode_t mode) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::fchmod(fd_, mode) == 0;
}

bool OwnedFolder::ReadFile(const std::string& name, size_t maxBytes, std::string* bytes) const {
  if (fd_ < 0) {
    bytes->clear();
    errno = EBADF;
    return false;
  }
  return ReadRegularFileAt(fd_, name, maxBytes, bytes);
}

bool OwnedFolder::ReplaceFile(const std::string& name, const std::string& bytes, mode_t mode) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  FileOwner owner;
  owner.uid = uid_;
  owner.gid = gid_;
  return ReplaceFileAt(fd_, name, bytes, mode, giveToUser_ ? &owner : nullptr);
}

bool OwnedFolder::Inspect(const std::string& name, struct stat* info) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::fstatat(fd_, name.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool OwnedFolder::IsOwnFile(const std::string& name) const {
  struct stat info;
  if (!Inspect(name, &info)) return false;
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || (info.st_uid != 0 && info.st_uid != uid_)) {
    errno = EPERM;
    return false;
  }
  return true;
}

bool OwnedFolder::RemoveFile(const std::string& name) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

bool OwnedFolder::Rename(const std::string& from, const std::string& to) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

bool OwnedFolder::Sync() const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::fsync(fd_) == 0;
}

bool OwnedFolder::GiveFile(const std::string& name, mode_t mode) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // O_NONBLOCK and O_NOCTTY: whatever stands there, opening it has no effect.
  int fd = OpenNoFollowAt(fd_, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0;
  if (ok && (!S_ISREG(info.st_mode) || info.st_nlink != 1 || (info.st_uid != 0 && info.st_uid != uid_))) {
    errno = EPERM;
    ok = false;
  }
  ok = ok && ::fchmod(fd, mode) == 0 && (!giveToUser_ || ::fchown(fd, uid_, gid_) == 0);
  CloseQuietly(fd);
  return ok;
}

}  // namespace vantu
