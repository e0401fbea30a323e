/*
 * Tests RunVantuService as a whole program. The install switches are checked against a unit file
 * written to the folder that VANTU_UNIT_DIR names. A complete service run happens in a child
 * process and is checked afterwards through three things: the notify datagrams it sent to
 * NOTIFY_SOCKET, the log files it left under TMPDIR, and the unit file it did not write.
 */
#include "host/shell/RunVantuService.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ProgramPlace.h"
#include "testing/ChildProcessFiles.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

namespace fs = std::filesystem;

// Copies the arguments into a null-terminated char* array in the shape main receives. argc counts
// the arguments but not the closing null.
int RunProgram(std::vector<const char*> args, HostUnitFactory factory = nullptr) {
  std::vector<char*> argv;
  for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
  argv.push_back(nullptr);
  return RunVantuService(static_cast<int>(args.size()), argv.data(), std::move(factory));
}

// A unit whose host the cloud refuses.
class RefusedUnit : public HostUnit {
 public:
  // Login and check both answer kHostDataError and ReadStatus answers false, so the shell's Start
  // never serves and always takes the reconnect path, which logs "First host test failure, create
  // reconnect timer".
  int HostLogin() override { return kHostDataError; }
  int CheckHostExists() override { return kHostDataError; }
  bool ReadStatus() override { return false; }
  bool StartServer() override { return true; }
  void StopServer() override {}
};

class RunVantuServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
  }

  TestFolder temp_{"run"};
  fs::path dir_;
};

TEST_F(RunVantuServiceTest, SwitchesInCapitalsInstallAndUninstall) {
  // ExecStart must name the running test program itself, read from /proc/self/exe, so the same
  // path is used to check the written unit file.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  // /install refuses a program other users could change (ServiceManager).
  if (!LevelOthersCanChange(self).empty()) GTEST_SKIP() << "the test program's folders are not root's alone";
  ::setenv("VANTU_UNIT_DIR", dir_.c_str(), 1);
  fs::path unit = dir_ / "VantuService.service";
  // "/INSTALL" and then "/UnInstall" show that the switches match whatever their capitals are.
  EXPECT_EQ(RunProgram({"VantuService", "/INSTALL"}), 0);
  ASSERT_TRUE(fs::exists(unit));
  EXPECT_NE(ReadFileText(unit.string()).find("ExecStart=\"" + self + "\"\n"), std::string::npos);
  EXPECT_EQ(RunProgram({"VantuService", "/UnInstall"}), 0);
  EXPECT_FALSE(fs::exists(unit));
  ::unsetenv("VANTU_UNIT_DIR");
}

// The whole service run in a child process: the switch with a trailing
// blank runs the service, which logs, reports its states and ends on SIGTERM.
TEST_F(RunVantuServiceTest, RunsServiceUntilStopSignal) {
  // The test binds a datagram socket at this path before the child starts, so every notify message
  // the child sends is queued here and can be read after it exits.
  std::string notifyPath = (dir_ / "notify").string();
  int receiver = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, notifyPath.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  // The child blocks SIGTERM and sends it to itself before the run. The signal stays pending until
  // the service waits for its stop signals, so the service starts and stops at once. The third,
  // empty argument makes "/install" run the service, which the missing unit file at the end
  // confirms.
  EXPECT_EXIT(
      {
        ::setenv("TMPDIR", dir_.c_str(), 1);
        ::setenv("VANTU_UNIT_DIR", dir_.c_str(), 1);
        ::setenv("NOTIFY_SOCKET", notifyPath.c_str(), 1);
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        ::kill(::getpid(), SIGTERM);  // pending until the service waits for it
        std::exit(RunProgram({"VantuService", "/install", ""}, [] { return std::make_unique<RefusedUnit>(); }));
      },
      ::testing::ExitedWithCode(0), "");

  std::vector<std::string> messages;
  char buffer[256];
  ssize_t n;
  // The child has exited, so all its datagrams are already queued; with MSG_DONTWAIT, recv returns
  // -1 once the queue is empty and the loop ends.
  while ((n = ::recv(receiver, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
    messages.emplace_back(buffer, static_cast<size_t>(n));
  }
  ::close(receiver);
  // The service states in report order: start pending, running with READY=1, stop pending with
  // STOPPING=1, stopped.
  EXPECT_EQ(messages, (std::vector<std::string>{"STATUS=Start pending", "READY=1\nSTATUS=Running",
                                                "STOPPING=1\nSTATUS=Stop pending", "STATUS=Stopped"}));
  EXPECT_FALSE(fs::exists(dir_ / "VantuService.service"));

  std::string log;
  for (const auto& entry : fs::directory_iterator(dir_ / "pelmo_logs")) {
    std::string name = entry.path().filename().string();
    // Only regular files whose names begin with VantuService are read; symbolic links are skipped,
    // so each file is read by its own name only.
    if (entry.is_regular_file() && !entry.is_symlink() && name.rfind("VantuService", 0) == 0) {
      log += ReadFileText(entry.path().string());
    }
  }
  std::vector<std::string> expected = {"Init VantuService log", "Create host service process unit",
                                       "First host test failure, create reconnect timer", "VantuService Stop"};
  // Each line is searched from where the previous one was found, so the lines must appear in the
  // log in the listed order.
  size_t from = 0;
  for (const auto& line : expected) {
    size_t at = log.find(line, from);
    EXPECT_NE(at, std::string::npos) << line << " in order, in:\n" << log;
    if (at != std::string::npos) from = at;
  }
}

}  // namespace
}  // namespace vantu
