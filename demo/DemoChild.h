#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantu {

// A program the demo started, in a session of its own (Ctrl-C reaches the
// demo only, which then stops its children in order). Stopped and reaped by
// the destructor at the latest.
class DemoChild {
 public:
  DemoChild() = default;
  ~DemoChild() { Stop(std::chrono::seconds(20)); }
  DemoChild(const DemoChild&) = delete;
  DemoChild& operator=(const DemoChild&) = delete;

  // `prefix` (for example "ip netns exec NAME") goes before the program.
  // Standard output and error go to `outputFile`; standard input and output
  // may instead be descriptors (-1: not).
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& workingFolder, const std::string& outputFile, int stdinFd = -1, int stdoutFd = -1);
  // SIGTERM, then SIGKILL after `grace`; true when it ended on SIGTERM.
  bool Stop(std::chrono::milliseconds grace);
  bool Running();
  // Waits for the child to end by itself; its exit code, -1 after `limit`.
  int Wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
};

}  // namespace vantu
