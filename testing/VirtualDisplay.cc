/*
 * Runs Xvfb as a child process and learns its display number through a pipe. The server writes the
 * number it picked to the descriptor given with -displayfd, and Start reads until a newline
 * arrives. Stop terminates and reaps the child and clears the name, so a failed Start leaves no
 * server behind.
 */
#include "testing/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace vantu {

VirtualDisplay::~VirtualDisplay() { Stop(); }

bool VirtualDisplay::Start(int width, int height, std::string* error) {
  int ready[2];
  // Both ends are close-on-exec so that other children do not inherit them; the forked child
  // clears the flag on the write end only.
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    *error = "no pipe";
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string fd = std::to_string(ready[1]);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::fcntl(ready[1], F_SETFD, 0);  // the server writes its display number here
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  if (pid_ < 0) {
    ::close(ready[0]);
    *error = "cannot start Xvfb";
    return false;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads until a full line or the 20 s deadline. Each poll lasts at most 200 ms, so the deadline
  // is checked again. The parent closed its write end, so an Xvfb that exits gives end of file.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{ready[0], POLLIN, 0};
    if (::poll(&wait, 1, 200) <= 0) continue;
    char buffer[16];
    const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the server ended (not installed, or it failed)
    number.append(buffer, static_cast<size_t>(n));
  }
  ::close(ready[0]);
  if (number.find('\n') == std::string::npos) {
    Stop();
    *error = "Xvfb did not start (is the package xvfb installed?)";
    return false;
  }
  // For example "99\n" gives ":99".
  name_ = ":" + number.substr(0, number.find('\n'));
  return true;
}

void VirtualDisplay::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  name_.clear();
}

}  // namespace vantu
