#include "net/WakeEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vantu {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::Signal() {
  uint64_t one = 1;
  // Cannot fail short of a counter at its maximum, which signals that are
  // never cleared would need billions of writes to reach.
  (void)!::write(fd_, &one, sizeof one);
}

void WakeEvent::Clear() {
  uint64_t count;
  (void)!::read(fd_, &count, sizeof count);
}

}  // namespace vantu
