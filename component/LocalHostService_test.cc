#include "component/LocalHostService.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Process.h"
#include "testing/ChildProcessFiles.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

using namespace std::chrono_literals;

// A copy of `sleep` under `name` in `folder`, started; its pid.
pid_t StartNamedSleeper(const std::string& folder, const std::string& name, bool ignoreTerm) {
  const std::string program = folder + "/" + name;
  if (!CopyFileTo(ignoreTerm ? "/bin/sh" : "/bin/sleep", program, 0755)) return -1;
  if (ignoreTerm) return SpawnProcess({program, "-c", "trap '' TERM; while :; do sleep 0.05; done"});
  return SpawnProcess({program, "30"});
}

bool EndsWithin(pid_t pid, std::chrono::milliseconds limit, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReapIfEnded(pid, status)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(KillProcessByNameTest, MatchesTheProgramNameExactlyAndEndsIt) {
  TestFolder folder("kill");
  // A program whose folder holds the name, and one whose name only
  // contains it, are not the one asked for. (A name of the test's own: other
  // tests run the real service meanwhile, and this one must not stop it.)
  const std::string decoy = folder.path() + "/vantu-test-decoy-tools";
  std::filesystem::create_directories(decoy);
  const pid_t inFolder = StartNamedSleeper(decoy, "sleeper", false);
  const pid_t longer = StartNamedSleeper(folder.path(), "vantu-test-decoyX", false);
  const pid_t target = StartNamedSleeper(folder.path(), "vantu-test-target", false);
  ASSERT_GT(inFolder, 0);
  ASSERT_GT(longer, 0);
  ASSERT_GT(target, 0);
  std::this_thread::sleep_for(50ms);  // each has become its program

  EXPECT_FALSE(KillProcessByName("vantu-test-decoy"));
  EXPECT_TRUE(KillProcessByName("vantu-test-target"));
  int status = 0;
  ASSERT_TRUE(EndsWithin(target, 5s, &status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(ReapIfEnded(inFolder));
  EXPECT_FALSE(ReapIfEnded(longer));
  ::kill(inFolder, SIGKILL);
  ::kill(longer, SIGKILL);
  WaitForExit(inFolder);
  WaitForExit(longer);
}

TEST(KillProcessByNameTest, AProcessThatIgnoresTheStopIsKilledLater) {
  TestFolder folder("kill");
  const pid_t stubborn = StartNamedSleeper(folder.path(), "vantu-test-stubborn", true);
  ASSERT_GT(stubborn, 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(KillProcessByName("vantu-test-stubborn", 300ms));
  EXPECT_FALSE(ReapIfEnded(stubborn));  // the caller does not wait for the kill
  int status = 0;
  ASSERT_TRUE(EndsWithin(stubborn, 5s, &status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace vantu
