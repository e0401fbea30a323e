/*
 * The closing side of FileDescriptor: Reset closes quietly and keeps errno, while Close returns
 * close(2)'s own result.
 */
#include "platform/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace vantu {

void FileDescriptor::Reset(int fd) {
  if (fd_ >= 0) {
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd < 0 ? -1 : fd;
}

bool FileDescriptor::Close() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // fd_ is cleared before closing, so the destructor never closes the same number a second time.
  return ::close(std::exchange(fd_, -1)) == 0;
}

}  // namespace vantu
