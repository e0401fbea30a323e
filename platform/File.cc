#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace vantu {

namespace {

// Closes `fd` keeping the errno of an earlier failure.
void CloseQuietly(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename in `folder` durable; a folder that cannot be opened or
// synced (some file systems) does not undo the rename, so it is not an error.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, next, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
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
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string* bytes) {
  bytes->clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = OpenNoFollow(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    CloseQuietly(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > maxBytes) {
    ::close(fd);
    errno = S_ISREG(info.st_mode) ? EFBIG : EINVAL;
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || bytes->size() + static_cast<size_t>(n) > maxBytes) {  // grown since the check
      if (n >= 0) errno = EFBIG;
      CloseQuietly(fd);
      bytes->clear();
      return false;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool ReplaceFile(const std::string& path, const std::string& bytes, mode_t mode, const FileOwner* owner) {
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = (owner == nullptr || ::fchown(fd, owner->uid, owner->gid) == 0) && ::fchmod(fd, mode) == 0 &&
            WriteAll(fd, bytes) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
    SyncFolder(FolderOf(path));
    return true;
  }
  int saved = errno;
  ::unlink(temp.c_str());
  errno = saved;
  return false;
}

bool CreateNewFile(const std::string& path, const std::string& bytes, mode_t mode) {
  int fd = OpenNoFollow(path, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
  }
  return ok;
}

}  // namespace vantu
