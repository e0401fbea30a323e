#pragma once

#include <sys/types.h>

#include <string>

namespace vantu {

// A virtual X server (Xvfb) for the window's tests, on a display number it
// picks itself (-displayfd), so that tests of several builds can run at once.
// Stopped (and its socket removed by the server) by the destructor.
class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Starts Xvfb with a 24-bit screen of `width` x `height`; false with the
  // reason (no Xvfb installed, or it did not come up within 20 s).
  bool Start(int width, int height, std::string* error);
  void Stop();

  // ":N" once started.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace vantu
