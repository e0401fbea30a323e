#pragma once

#include <sys/types.h>

#include <string>

namespace vantu {

// VantuService as a child process of a benchmark, in `root` (made and
// removed by the caller): a copy of the program with settings pointing at
// the cloud on 127.0.0.1:`cloudPort`, its data in root/data/ (the working
// directory, with a registered status so that it serves at once), its logs
// in root/tmp/pelmo_logs/.
class HostServiceChild {
 public:
  HostServiceChild(const std::string& root, int cloudPort);
  ~HostServiceChild();
  HostServiceChild(const HostServiceChild&) = delete;
  HostServiceChild& operator=(const HostServiceChild&) = delete;

  // Starts it with VANTU_TIME_SCALE `timeScale` and waits until it serves
  // on 8136 (at most 20 s); false when it does not.
  bool Start(double timeScale);
  // SIGTERM and wait; or SIGKILL at once, as a crash would end it.
  void Stop();
  void Kill();
  bool Running();
  pid_t pid() const { return pid_; }

  bool prepared() const { return prepared_; }
  std::string DataFolder() const { return root_ + "/data"; }
  std::string DatabasePath() const { return DataFolder() + "/pelmo_offline.db"; }

 private:
  std::string root_;
  bool prepared_ = false;
  pid_t pid_ = -1;
};

}  // namespace vantu
