#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/FileDescriptor.h"

namespace vantu {

// A folder in which the system does file work for one user, held open by a
// descriptor so that every later step reaches this folder and no other.
// platform/UserFolders.h says why the user folders are handled this way.
//
// Opening: the path is walked one level at a time, from "/" (or from the
// working directory for a relative path), each level opened relative to the
// one above with O_DIRECTORY|O_NOFOLLOW. A level is refused when it is a
// symbolic link or not a folder (errno ENOTDIR or ELOOP), or when it belongs
// to anyone but root or the folder's user (EPERM); ".." is refused (EINVAL).
// With `create`, a missing level is made with mkdirat (mode 0700) and given
// to the folder's user through its descriptor.
//
// The folder's user: the user the opening thread acts for (ActingUserScope),
// else the process's own. When that is another user than the process's own,
// the folders and files the object makes belong to that user; the object
// remembers the user, so later calls from other threads need no scope.
//
// Inside the folder, names are single path components and nothing follows a
// link: files are read only when they are regular files of bounded size,
// replaced atomically (File.h's ReplaceFileAt), and their mode and owner are
// changed only through a descriptor opened with O_NOFOLLOW.
//
// Threads: the const methods may run on any threads at once. Moving and
// destroying must not overlap other calls. Failures are results (false,
// IsOpen() false) with errno describing them; nothing throws.
class OwnedFolder {
 public:
  // Not open.
  OwnedFolder() = default;
  OwnedFolder(OwnedFolder&& other) noexcept = default;
  OwnedFolder& operator=(OwnedFolder&& other) noexcept = default;
  OwnedFolder(const OwnedFolder&) = delete;
  OwnedFolder& operator=(const OwnedFolder&) = delete;

  // Opens `path` as described above; "" is the working directory. Check
  // IsOpen() on the result.
  static OwnedFolder Open(const std::string& path, bool create);

  bool IsOpen() const { return fd_.valid(); }
  // The path given to Open.
  const std::string& path() const { return path_; }
  uid_t uid() const { return uid_; }

  // fchmod of the folder itself.
  bool SetMode(mode_t mode) const;

  // The content of the regular file `name` (not a link, FIFO or device) of
  // at most `maxBytes`; false otherwise, with `bytes` cleared.
  bool ReadFile(const std::string& name, size_t maxBytes, std::string* bytes) const;

  // Replaces `name` with a new file holding `bytes` (mode `mode`, belonging
  // to the folder's user); a link at `name` is replaced, never followed.
  bool ReplaceFile(const std::string& name, const std::string& bytes, mode_t mode) const;

  // What stands at `name`, as lstat(2) tells it (a link is a link). False
  // with errno (ENOENT: nothing).
  bool Inspect(const std::string& name, struct stat* info) const;
  // True when `name` is a regular file with one name that belongs to root or
  // the folder's user: a file the folder's user cannot have aimed at another
  // (the rule of GiveFile). False with errno otherwise (EPERM, ENOENT).
  bool IsOwnFile(const std::string& name) const;
  // Removes `name` (a link as a link, never a folder). False with errno.
  bool RemoveFile(const std::string& name) const;
  // Renames `from` to `to` inside the folder, replacing `to`. False with errno.
  bool Rename(const std::string& from, const std::string& to) const;
  // Makes the folder's entries durable (fsync of the folder).
  bool Sync() const;

  // Gives the existing file `name` mode `mode` and the folder's user as its
  // owner. Refused (false, nothing changed) when `name` is a link, not a
  // regular file, has more than one hard link (it could be another file's
  // second name), or belongs to anyone but root or the folder's user.
  bool GiveFile(const std::string& name, mode_t mode) const;

 private:
  // True when the folder at `fd` may be part of this folder's path.
  bool MayPass(int fd) const;
  // The descriptor of `name` below the level `parentFd`, made when missing
  // and `create`; none when refused.
  FileDescriptor OpenLevel(int parentFd, const std::string& name, bool create, bool last) const;

  FileDescriptor fd_;
  std::string path_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool giveToUser_ = false;  // the user is not the process's own
};

}  // namespace vantu
