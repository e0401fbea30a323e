/*
 * Shared file helpers: opens that refuse a final symbolic link, a write loop that finishes short
 * writes, a size-limited read of regular files, and replacement of a file as a whole. ReplaceFile
 * and ReplaceFileAt open the parent folder once and then drive a FileReplacement through BeginAt,
 * Append and Commit. BeginAt creates a randomly named temporary file beside the name through
 * CreateTemporaryAt. End either syncs the file and renames it over the name, or unlinks it. The
 * folder descriptor and both names stay in the object between calls, so Begin or BeginAt must come
 * first, and every failed step ends in End(false).
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace vantu {

namespace {

// "a/b" gives "a", "/x" gives "/" and a bare "x" gives ".", so a name without a slash resolves in
// the working directory.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Takes everything after the last slash; "dir/" gives "", which BeginAt then refuses with EINVAL.
std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Tries this many names before giving up: a clash is already unlikely with
// 62^6 names, so many in a row mean someone keeps taking them.
constexpr int kTemporaryNameTries = 100;

// `name` + "." + six random letters or digits; false when the system has no
// random bytes to give.
bool TemporaryName(const std::string& name, std::string* temp) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  *temp = name + ".";
  // Each random byte picks one of the 62 characters by its remainder; byte 200 gives 200 % 62 =
  // 14, the letter 'O'.
  for (unsigned char r : random) *temp += kLetters[r % (sizeof kLetters - 1)];
  return true;
}

// Creates a new temporary file beside `name` in `folderFd`, never opening
// anything that already has its name. -1 on failure.
int CreateTemporaryAt(int folderFd, const std::string& name, std::string* temp) {
  for (int i = 0; i < kTemporaryNameTries; ++i) {
    if (!TemporaryName(name, temp)) return -1;
    // O_EXCL makes any existing entry, a link included, fail with EEXIST; only that error leads to
    // another name, while success or any other error ends the loop.
    int fd = OpenNoFollowAt(folderFd, *temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

void CloseQuietly(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, next, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that takes nothing would loop forever, so it is reported as EIO.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    next += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

int OpenNoFollow(const std::string& path, int flags, mode_t mode) {
  return OpenNoFollowAt(AT_FDCWD, path, flags, mode);
}

int OpenNoFollowAt(int folderFd, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    // O_NOFOLLOW and O_CLOEXEC are added to whatever flags the caller passes, and an open cut
    // short by a signal is retried.
    fd = ::openat(folderFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string* bytes) {
  return ReadRegularFileAt(AT_FDCWD, path, maxBytes, bytes);
}

bool ReadRegularFileAt(int folderFd, const std::string& name, size_t maxBytes, std::string* bytes) {
  bytes->clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const FileDescriptor fd(OpenNoFollowAt(folderFd, name, O_RDONLY | O_NONBLOCK));
  if (!fd.valid()) return false;
  struct stat info;
  // fstat on the open descriptor checks the very file that will be read, not whatever the name
  // points to afterwards.
  if (::fstat(fd.get(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > maxBytes) {
    // A regular file that is too large gives EFBIG; a folder, FIFO or device gives EINVAL.
    errno = S_ISREG(info.st_mode) ? EFBIG : EINVAL;
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The size is checked again while reading, and partial content is discarded on failure; with
    // maxBytes 5 and a file grown to 8 bytes, the call fails with EFBIG and an empty result.
    if (n < 0 || bytes->size() + static_cast<size_t>(n) > maxBytes) {  // grown since the check
      if (n >= 0) errno = EFBIG;
      bytes->clear();
      return false;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

bool ReplaceFile(const std::string& path, const std::string& bytes, mode_t mode, const FileOwner* owner) {
  return ReplaceFile(path, bytes.data(), bytes.size(), mode, owner);
}

bool ReplaceFile(const std::string& path, const void* data, size_t size, mode_t mode, const FileOwner* owner) {
  // O_DIRECTORY makes a non-folder fail here; this descriptor is closed when the call returns,
  // after the commit has finished.
  const FileDescriptor folderFd(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folderFd.valid() && ReplaceFileAt(folderFd.get(), NameOf(path), data, size, mode, owner);
}

bool ReplaceFileAt(int folderFd, const std::string& name, const std::string& bytes, mode_t mode,
                   const FileOwner* owner) {
  return ReplaceFileAt(folderFd, name, bytes.data(), bytes.size(), mode, owner);
}

bool ReplaceFileAt(int folderFd, const std::string& name, const void* data, size_t size, mode_t mode,
                   const FileOwner* owner) {
  // The chain stops at the first failed step, which has already removed its temporary file.
  FileReplacement replacement;
  return replacement.BeginAt(folderFd, name, mode, owner) && replacement.Append(data, size) &&
         replacement.Commit();
}

bool FileReplacement::Begin(const std::string& path, mode_t mode, const FileOwner* owner) {
  FileDescriptor folderFd(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd.valid() || !BeginAt(folderFd.get(), NameOf(path), mode, owner)) return false;
  // Keeps the folder open until End runs; moving it does not change the descriptor number that
  // BeginAt stored.
  ownedFolder_ = std::move(folderFd);
  return true;
}

bool FileReplacement::BeginAt(int folderFd, const std::string& name, mode_t mode, const FileOwner* owner) {
  // A slash would reach outside folderFd, and a second Begin would lose track of the first
  // temporary file.
  if (name.empty() || name.find('/') != std::string::npos || active()) {
    errno = EINVAL;
    return false;
  }
  std::string temp;
  FileDescriptor fd(CreateTemporaryAt(folderFd, name, &temp));
  if (!fd.valid()) return false;
  // The names are stored before chown and chmod, so that End(false) can unlink the temporary file
  // if either one fails.
  folderFd_ = folderFd;
  fd_ = std::move(fd);
  name_ = name;
  temp_ = temp;
  // The owner is changed before the mode is set, and fchmod sets the exact mode whatever the umask
  // did to the 0600 used at creation.
  if ((owner == nullptr || ::fchown(fd_.get(), owner->uid, owner->gid) == 0) && ::fchmod(fd_.get(), mode) == 0) {
    return true;
  }
  End(false);
  return false;
}

bool FileReplacement::Append(const void* data, size_t size) {
  if (!active()) {
    errno = EBADF;
    return false;
  }
  if (WriteAll(fd_.get(), data, size)) return true;
  End(false);
  return false;
}

bool FileReplacement::Commit() {
  if (!active()) {
    errno = EBADF;
    return false;
  }
  return End(true);
}

void FileReplacement::Abandon() {
  if (active()) End(false);
}

bool FileReplacement::End(bool commit) {
  // The data is synced before the rename, so the name never points at unwritten bytes; without
  // commit, ok stays false and the unlink branch runs.
  bool ok = commit && ::fsync(fd_.get()) == 0;
  // Close can report a write error that was deferred, so its result counts toward success.
  if (!fd_.Close()) ok = false;
  // rename(2) replaces a link at the name rather than following it.
  if (ok && ::renameat(folderFd_, temp_.c_str(), folderFd_, name_.c_str()) == 0) {
    // A folder that cannot be synced (some file systems) does not undo the
    // rename, so it is not an error.
    ::fsync(folderFd_);
  } else {
    ok = false;
    // Kept so the caller sees the errno of the failure, not the errno of unlinkat.
    const int saved = errno;
    ::unlinkat(folderFd_, temp_.c_str(), 0);
    errno = saved;
  }
  // Closes the folder only when Begin opened it; with fd_ already closed, active() is now false.
  ownedFolder_.Reset();
  folderFd_ = -1;
  return ok;
}

bool CreateNewFile(const std::string& path, const std::string& bytes, mode_t mode) {
  FileDescriptor fd(OpenNoFollow(path, O_WRONLY | O_CREAT | O_EXCL, mode));
  if (!fd.valid()) return false;
  bool ok = WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  if (!fd.Close()) ok = false;
  // This call created the file, so removing it restores the earlier state.
  if (!ok) {
    int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
  }
  return ok;
}

}  // namespace vantu
