#pragma once

#include <utility>

namespace vantu {

// An owned file descriptor: closed when the owner ends or takes another, so
// that no failure path has to close it by hand. Moved, never copied. The
// closes of the destructor and of Reset keep errno, so a failure path may
// report the errno of its failure after its descriptors are gone; Close
// reports close(2)'s own result, for a file whose last write error shows
// there.
//
// Not thread-safe: one owner at a time.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes `fd` (-1 or any negative value: none).
  explicit FileDescriptor(int fd) : fd_(fd < 0 ? -1 : fd) {}
  ~FileDescriptor() { Reset(); }

  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives the descriptor up without closing it; -1 when there is none.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any (errno kept), and takes `fd`.
  void Reset(int fd = -1);
  // Closes the descriptor held: false, with errno, when close(2) failed or
  // there was none (EBADF).
  bool Close();

 private:
  int fd_ = -1;
};

}  // namespace vantu
