/*
 * Runs VantuService as a child process of a benchmark. The constructor makes root's folders,
 * copies the program files, writes cloud settings and a registered status, and records in
 * prepared_ whether every step worked. Start spawns only when prepared and then polls the terminal
 * TCP port every 10 ms, up to 2000 times (20 s). Stop and Kill signal the child and wait for it,
 * then clear pid_, so a second call and the destructor do nothing. Running reaps a child that has
 * ended.
 */
#include "bench/common/HostServiceChild.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/Process.h"
#include "protocol/TerminalProtocol.h"
#include "testing/ChildProcessFiles.h"
#include "testing/TerminalClient.h"

namespace vantu {

HostServiceChild::HostServiceChild(const std::string& root, int cloudPort) : root_(root) {
  // The empty suffix makes root itself first; a folder that already exists is not an error here.
  for (const char* sub : {"", "/program", "/data", "/home", "/tmp"}) ::mkdir((root_ + sub).c_str(), 0700);
  std::string error;
  // The steps are chained with &&, so once one fails the later ones are skipped.
  prepared_ = CopyProgramFiles(root_ + "/program", {"VantuService", "data/CmdJson.xml", "data/CmdId.idx"}, &error) &&
              WriteCloudSettings(root_ + "/program", cloudPort, "DEMO-KEY") &&
              WriteFileText(DataFolder() + "/service.json", "{\"status\": true}\n");
}

HostServiceChild::~HostServiceChild() { Stop(); }

bool HostServiceChild::Start(double timeScale) {
  if (!prepared_) return false;
  const std::vector<std::string> env = ChildEnvironment(root_ + "/tmp", root_ + "/home", timeScale);
  SpawnOptions options;
  options.environment = &env;
  options.workingDirectory = DataFolder();
  options.stdoutFile = root_ + "/tmp/host.out";
  options.stderrToStdout = true;
  pid_ = SpawnProcess({root_ + "/program/VantuService"}, options);
  // The loop stops at once when the spawn failed (pid_ not positive).
  for (int i = 0; i < 2000 && pid_ > 0 && !TcpPortOpen(kTerminalTcpPort); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Both must hold: the child still runs and the port answers.
  return Running() && TcpPortOpen(kTerminalTcpPort);
}

void HostServiceChild::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  WaitForExit(pid_);
  pid_ = -1;
}

void HostServiceChild::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  WaitForExit(pid_);
  pid_ = -1;
}

bool HostServiceChild::Running() {
  // Reaping clears pid_, so later Stop or Kill calls do not signal an ended child.
  if (pid_ > 0 && ReapIfEnded(pid_)) pid_ = -1;
  return pid_ > 0;
}

}  // namespace vantu
