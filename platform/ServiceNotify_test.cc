/*
 * Tests ServiceNotify against a NotifyReceiver bound to a path or an abstract name, checking that
 * each reported state arrives as its exact text and that invalid names send nothing.
 */
#include "platform/ServiceNotify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vantu {
namespace {

// A datagram socket standing in for systemd's notification socket.
class NotifyReceiver {
 public:
  // Binds the name the way Send addresses it, '@' becoming a leading NUL, so both ends agree on
  // abstract names.
  explicit NotifyReceiver(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    // A five-second receive timeout makes a missing datagram come back as "<nothing>" instead of
    // hanging the test.
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  ~NotifyReceiver() { ::close(fd_); }
  bool bound() const { return bound_; }
  std::string Receive() {
    char buffer[512];
    ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    return n < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceNotifyTest, SendsStatesToPathSocket) {
  // mkdtemp replaces the X's with a unique suffix, giving the socket a folder of its own.
  char dir[] = "/tmp/vantu_notify_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/notify";
  {
    NotifyReceiver receiver(path);
    ASSERT_TRUE(receiver.bound());
    ServiceNotify notify(path);
    ASSERT_TRUE(notify.Report(ServiceState::kRunning));
    EXPECT_EQ(receiver.Receive(), "READY=1\nSTATUS=Running");
    ASSERT_TRUE(notify.Report(ServiceState::kStopPending));
    EXPECT_EQ(receiver.Receive(), "STOPPING=1\nSTATUS=Stop pending");
  }
  ::unlink(path.c_str());
  ::rmdir(dir);
}

TEST(ServiceNotifyTest, SendsToAbstractSocketFromEnvironment) {
  // The process ID keeps the abstract name apart from that of another test process running at the
  // same time.
  std::string name = "@vantu_notify_test_" + std::to_string(::getpid());
  NotifyReceiver receiver(name);
  ASSERT_TRUE(receiver.bound());
  ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  ServiceNotify notify = ServiceNotify::FromEnvironment();
  ::unsetenv("NOTIFY_SOCKET");
  ASSERT_TRUE(notify.Report(ServiceState::kStartPending));
  EXPECT_EQ(receiver.Receive(), "STATUS=Start pending");
}

TEST(ServiceNotifyTest, NothingIsSentWithoutAValidSocketName) {
  for (const char* name : {"", "relative/name", "/nonexistent/vantu/notify"}) {
    // The empty name is too short, the relative one lacks a leading '/' or '@', and the last
    // passes those checks but has no socket to receive it.
    EXPECT_FALSE(ServiceNotify(name).Report(ServiceState::kRunning)) << name;
  }
}

}  // namespace
}  // namespace vantu
