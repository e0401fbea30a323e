/*
 * Checks that moves leave exactly one owner, that leaving a scope closes the descriptor without
 * changing errno, that Reset closes the old descriptor, that a second Close fails with EBADF, and
 * that Release hands back a descriptor that is still open.
 */
#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantu {
namespace {

// F_GETFD fails on a closed descriptor and changes nothing, so it tells open from closed.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(FileDescriptorTest, TheLastOwnerClosesAndClosingKeepsErrno) {
  int raw = -1;
  {
    FileDescriptor first(OpenNull());
    raw = first.get();
    ASSERT_TRUE(IsOpen(raw));
    FileDescriptor second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    FileDescriptor third;
    third = std::move(second);
    EXPECT_TRUE(IsOpen(raw));
    errno = ENOSPC;  // a failure being reported while the owner ends
  }
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(IsOpen(raw));

  FileDescriptor taken(OpenNull());
  const int other = taken.get();
  taken.Reset(OpenNull());  // the first one is closed
  EXPECT_FALSE(IsOpen(other));
  EXPECT_TRUE(taken.Close());
  EXPECT_FALSE(taken.Close());
  EXPECT_EQ(errno, EBADF);
}

TEST(FileDescriptorTest, ReleaseGivesTheDescriptorUp) {
  int raw = -1;
  {
    FileDescriptor fd(OpenNull());
    raw = fd.Release();
    EXPECT_FALSE(fd.valid());
  }
  EXPECT_TRUE(IsOpen(raw));
  ::close(raw);
  // Any negative value is normalised to -1, so a descriptor made from -5 holds nothing.
  EXPECT_FALSE(FileDescriptor(-5).valid());
}

}  // namespace
}  // namespace vantu
