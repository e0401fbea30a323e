/*
 * Opens a folder by walking its path one component at a time through descriptors: each level is
 * opened relative to the one above and must pass a type and owner check. Missing levels can be
 * made and handed to the acting user along the way. Open records that user's ids at opening time,
 * so the later methods never look them up again. Every later method works relative to the held
 * descriptor fd_ and refuses with EBADF when Open failed. The link-safe file primitives come from
 * File.h.
 */
#include "platform/OwnedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/File.h"
#include "platform/PathComponents.h"
#include "platform/UserFolders.h"

namespace vantu {

OwnedFolder OwnedFolder::Open(const std::string& path, bool create) {
  OwnedFolder folder;
  folder.path_ = path;
  const UserAccount* acting = ActingUser();
  // Example: a root process acting for uid 4321 gets uid_ 4321 and giveToUser_ true; with no
  // acting user, uid_ is the process's own and nothing is ever chowned.
  folder.uid_ = acting != nullptr ? acting->uid : ::geteuid();
  folder.gid_ = acting != nullptr ? acting->gid : ::getegid();
  folder.giveToUser_ = folder.uid_ != ::geteuid();

  const std::vector<std::string> levels = PathComponents(path);
  // "/home/u" starts at "/"; "a/b" and "" start at the working directory.
  const bool fromRoot = !path.empty() && path[0] == '/';
  // The start is the last level itself when the path has no other.
  FileDescriptor fd(::open(fromRoot ? "/" : ".", (levels.empty() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC));
  // The start level is checked too: "/" belongs to root and passes, while a relative start owned
  // by a third user fails with EPERM.
  if (!fd.valid() || !folder.MayPass(fd.get())) return folder;
  for (size_t i = 0; i < levels.size(); ++i) {
    // Only the final level is opened readable; for three levels, i == 2 is the last.
    fd = folder.OpenLevel(fd.get(), levels[i], create, i + 1 == levels.size());
    // Returning here leaves fd_ unset, so IsOpen() is false and errno holds the failing step's
    // error.
    if (!fd.valid()) return folder;
  }
  folder.fd_ = std::move(fd);
  return folder;
}

// A level may belong to root or to the folder's user. For uid_ 4321, a root-owned /home passes,
// but a level owned by 4322 fails with EPERM.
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

FileDescriptor OwnedFolder::OpenLevel(int parentFd, const std::string& name, bool create, bool last) const {
  // Refusing ".." keeps the walk from climbing above the levels it has checked; a path like
  // "home/../system" fails with EINVAL.
  if (name == "..") {
    errno = EINVAL;
    return FileDescriptor();
  }
  // Levels on the way need only be searched (O_PATH); the folder itself is
  // read, synced and has its mode changed, which needs a real descriptor.
  const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY;
  FileDescriptor fd(OpenNoFollowAt(parentFd, name, flags));
  bool made = false;
  // Only ENOENT leads to creation; a link (ELOOP or ENOTDIR) or any other error is returned as it
  // is.
  if (!fd.valid() && errno == ENOENT && create) {
    // `made` is set only when this call created the level, so a level that already existed keeps
    // its owner.
    if (::mkdirat(parentFd, name.c_str(), 0700) == 0) {
      made = true;
    } else if (errno != EEXIST) {  // EEXIST: someone else made it meanwhile
      return fd;
    }
    // The entry is reopened with no-follow in both cases, so a level made meanwhile by someone
    // else is checked like any existing level.
    fd.Reset(OpenNoFollowAt(parentFd, name, flags));
  }
  if (!fd.valid()) return fd;
  // A level made here belongs to the folder's user; fchownat on the
  // descriptor itself, since an O_PATH descriptor refuses fchown.
  if (made && giveToUser_ && ::fchownat(fd.get(), "", uid_, gid_, AT_EMPTY_PATH) != 0) return FileDescriptor();
  // This also runs for a level just made, after the chown, so its owner is uid_ by now.
  if (!MayPass(fd.get())) return FileDescriptor();
  return fd;
}

bool OwnedFolder::SetMode(mode_t mode) const {
  if (!fd_.valid()) {
    errno = EBADF;
    return false;
  }
  return ::fchmod(fd_.get(), mode) == 0;
}

// `bytes` is cleared here too, so every failure leaves it empty.
bool OwnedFolder::ReadFile(const std::string& name, size_t maxBytes, std::string* bytes) const {
  if (!fd_.valid()) {
    bytes->clear();
    errno = EBADF;
    return false;
  }
  return ReadRegularFileAt(fd_.get(), name, maxBytes, bytes);
}

bool OwnedFolder::ReplaceFile(const std::string& name, const std::string& bytes, mode_t mode) const {
  if (!fd_.valid()) {
    errno = EBADF;
    return false;
  }
  FileOwner owner;
  owner.uid = uid_;
  owner.gid = gid_;
  // Without another user, nullptr leaves the new file to the process's own ids.
  return ReplaceFileAt(fd_.get(), name, bytes, mode, giveToUser_ ? &owner : nullptr);
}

bool OwnedFolder::Inspect(const std::string& name, struct stat* info) const {
  if (!fd_.valid()) {
    errno = EBADF;
    return false;
  }
  return ::fstatat(fd_.get(), name.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool OwnedFolder::IsOwnFile(const std::string& name) const {
  struct stat info;
  if (!Inspect(name, &info)) return false;
  // A single hard link rules out the file being a second name of another file, the same rule
  // GiveFile applies.
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || (info.st_uid != 0 && info.st_uid != uid_)) {
    errno = EPERM;
    return false;
  }
  return true;
}

bool OwnedFolder::RemoveFile(const std::string& name) const {
  if (!fd_.valid()) {
    errno = EBADF;
    return false;
  }
  // With flag 0, unlinkat removes only non-directories, so a folder at `name` fails.
  return ::unlinkat(fd_.get(), name.c_str(), 0) == 0;
}

bool OwnedFolder::Rename(const std::string& from, const std::string& to) const {
  if (!fd_.valid()) {
    errno = EBADF;
    return false;
  }
  // Both names are resolved from fd_, so the rename cannot move anything out of this folder.
  return ::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) == 0;
}

bool OwnedFolder::Sync() const {
  if (!fd_.valid()) {
    errno = EBADF;
    return false;
  }
  return ::fsync(fd_.get()) == 0;
}

bool OwnedFolder::GiveFile(const std::string& name, mode_t mode) const {
  if (!fd_.valid()) {
    errno = EBADF;
    return false;
  }
  // O_NONBLOCK and O_NOCTTY: whatever stands there, opening it has no effect.
  const FileDescriptor fd(OpenNoFollowAt(fd_.get(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return false;
  struct stat info;
  // The checks run on the opened descriptor, so the file that is checked is the file changed, even
  // if the name is swapped meanwhile.
  bool ok = ::fstat(fd.get(), &info) == 0;
  if (ok && (!S_ISREG(info.st_mode) || info.st_nlink != 1 || (info.st_uid != 0 && info.st_uid != uid_))) {
    errno = EPERM;
    ok = false;
  }
  // The mode is set before the owner; a failed fchmod stops the chain, and fchown is skipped when
  // the user is the process's own.
  return ok && ::fchmod(fd.get(), mode) == 0 && (!giveToUser_ || ::fchown(fd.get(), uid_, gid_) == 0);
}

}  // namespace vantu
