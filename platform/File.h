#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/FileDescriptor.h"

namespace vantu {

// Small file facilities that every writer of the system shares, so that no
// caller has its own write loop or its own idea of "replaced".
//
// All functions are thread-safe (they keep no state) and report failure as
// false or -1 with errno describing it; none throws.

// Closes `fd` keeping the errno of an earlier failure, for a failure path
// that reports errno after cleaning up.
void CloseQuietly(int fd);

// Writes all `size` bytes to `fd`, resuming after EINTR and short writes.
// False on the first error; how much was written is then unknown.
bool WriteAll(int fd, const void* data, size_t size);
bool WriteAll(int fd, const std::string& bytes);

// open(2) with O_CLOEXEC and O_NOFOLLOW: a symbolic link as the last
// component of `path` is refused (ELOOP) instead of followed. -1 on failure.
int OpenNoFollow(const std::string& path, int flags, mode_t mode = 0600);
// The same relative to the open folder `folderFd` (openat(2)); AT_FDCWD
// stands for the working directory.
int OpenNoFollowAt(int folderFd, const std::string& name, int flags, mode_t mode = 0600);

// The content of `path` when it is a regular file (not a link, a device or a
// FIFO) of at most `maxBytes`; false otherwise, with `bytes` cleared.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string* bytes);
// The same for `name` in the open folder `folderFd`.
bool ReadRegularFileAt(int folderFd, const std::string& name, size_t maxBytes, std::string* bytes);

// Who a new file is given to before it becomes visible.
struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Replaces `path` with `bytes` so that a reader sees the old file or the new
// one whole, never a mix or an empty file: the bytes go to a new temporary
// file in the same folder (mode `mode`, given to `owner` when not null),
// which is synced and renamed over `path`; then the folder is synced. A link
// at `path` is replaced by the file, never followed. On failure `path` is
// untouched and the temporary file removed.
//
// The folder is opened once and every step works relative to that
// descriptor, so a folder swapped for another (or for a link) halfway
// cannot send the steps to two places. The temporary file ("<name>.XXXXXX",
// six random letters or digits) is created with O_CREAT|O_EXCL|O_NOFOLLOW:
// a file or link someone placed under that name beforehand is never opened,
// another name is tried instead.
bool ReplaceFile(const std::string& path, const std::string& bytes, mode_t mode,
                 const FileOwner* owner = nullptr);
// The same for `size` bytes at `data`: large content (a received database)
// is written from where it is, without a copy.
bool ReplaceFile(const std::string& path, const void* data, size_t size, mode_t mode,
                 const FileOwner* owner = nullptr);
// The same for `name` (one path component) in the open folder `folderFd`.
bool ReplaceFileAt(int folderFd, const std::string& name, const std::string& bytes, mode_t mode,
                   const FileOwner* owner = nullptr);
bool ReplaceFileAt(int folderFd, const std::string& name, const void* data, size_t size, mode_t mode,
                   const FileOwner* owner = nullptr);

// ReplaceFile in steps, for content that arrives in pieces (a database
// received from the network): Begin creates the temporary file beside the
// name, Append writes to it as the pieces come, and Commit syncs it and
// renames it over the name, as ReplaceFile does. Until Commit succeeds the
// old file is untouched; a replacement that is abandoned (Abandon, a failed
// step, or destruction before Commit) removes its temporary file.
//
// Not thread-safe: one writer. Failures are false with errno set; after a
// failure only Abandon (or destruction) is left.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement() { Abandon(); }
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Starts replacing `path`: the temporary file is made (mode `mode`,
  // given to `owner` when not null). REQUIRES: not active.
  bool Begin(const std::string& path, mode_t mode, const FileOwner* owner = nullptr);
  // The same for `name` (one path component) in the open folder `folderFd`,
  // which must stay open until the replacement ends.
  bool BeginAt(int folderFd, const std::string& name, mode_t mode, const FileOwner* owner = nullptr);
  bool Append(const void* data, size_t size);
  // Syncs the temporary file, renames it over the name and syncs the folder.
  bool Commit();
  // Drops the temporary file; the old file stays. Harmless when not active.
  void Abandon();
  // Between a successful Begin and Commit or Abandon.
  bool active() const { return fd_.valid(); }

 private:
  // Closes the file and, with `commit`, renames it into place; otherwise
  // (or when the rename fails) removes it.
  bool End(bool commit);

  int folderFd_ = -1;
  FileDescriptor ownedFolder_;  // folderFd_ when Begin opened it
  FileDescriptor fd_;
  std::string name_;
  std::string temp_;
};

// Creates `path` with `bytes` and mode `mode`; false, leaving everything as
// it was, when anything (a file or a link) already has that name.
bool CreateNewFile(const std::string& path, const std::string& bytes, mode_t mode);

}  // namespace vantu
