/*
 * Tests for the spawning functions, run against real programs found on PATH or at fixed paths,
 * with output captured in files under a temporary folder for each test. RunProcess is checked for
 * exit codes, for arguments that arrive whole, for the working directory, for output redirection
 * and for an exact environment. A detached SpawnProcess child is checked with ReapIfEnded and
 * WaitForExit after it is killed, and ReapWhenEnded with a child that is left to end on its own.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/ChildProcessFiles.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    // root_ ends in "/" so that file names can be appended directly; the pwd check strips that
    // slash again.
    root_ = temp_.path() + "/";
  }

  TestFolder temp_{"process"};
  std::string root_;
};

TEST_F(ProcessTest, ExitCodesComeBack) {
  SpawnOptions onPath;
  onPath.searchPath = true;
  EXPECT_EQ(RunProcess({"true"}, onPath), 0);
  EXPECT_EQ(RunProcess({"false"}, onPath), 1);
  EXPECT_EQ(RunProcess({"/nonexistent/program"}), -1);
  EXPECT_EQ(RunProcess({"true"}), -1);  // not a path, and no search asked for
}

TEST_F(ProcessTest, ArgumentsStayWholeAndOutputGoesToTheFile) {
  // Text that a shell would split, expand or run arrives as it is.
  const std::string tricky = "a b; echo $HOME `id` 'q' \"d\"";
  SpawnOptions options;
  options.searchPath = true;
  options.stdoutFile = root_ + "out.txt";
  options.workingDirectory = root_;
  // printf receives tricky as one argument, so "%s|%s" prints it unchanged, followed by "|second".
  EXPECT_EQ(RunProcess({"printf", "%s|%s", tricky, "second"}, options), 0);
  EXPECT_EQ(ReadFileText(root_ + "out.txt"), tricky + "|second");
  // The same options run again: out.txt is truncated, and pwd prints root_ without its trailing
  // slash.
  EXPECT_EQ(RunProcess({"pwd"}, options), 0);
  EXPECT_EQ(ReadFileText(root_ + "out.txt"), root_.substr(0, root_.size() - 1) + "\n");
}

TEST_F(ProcessTest, EnvironmentIsExactlyTheOneGiven) {
  std::vector<std::string> environment = {"ONLY=this"};
  SpawnOptions options;
  options.environment = &environment;
  options.stdoutFile = root_ + "env.txt";
  // The path is absolute because searchPath is off; env prints one entry per line, so only the
  // given entry can appear.
  EXPECT_EQ(RunProcess({"/usr/bin/env"}, options), 0);
  EXPECT_EQ(ReadFileText(root_ + "env.txt"), "ONLY=this\n");
}

TEST_F(ProcessTest, DetachedChildLeadsItsOwnSession) {
  SpawnOptions options;
  options.searchPath = true;
  options.detached = true;
  pid_t pid = SpawnProcess({"sleep", "5"}, options);
  ASSERT_GT(pid, 0);
  // A session leader's session ID equals its own process ID.
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_FALSE(ReapIfEnded(pid));
  ::kill(pid, SIGKILL);
  int status = 0;
  // The child was killed by a signal, so the exit code is -1 and only the raw status shows how it
  // ended.
  EXPECT_EQ(WaitForExit(pid, &status), -1);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(ProcessTest, ChildNotWaitedForIsReaped) {
  SpawnOptions options;
  options.searchPath = true;
  pid_t pid = SpawnProcess({"true"}, options);
  ASSERT_GT(pid, 0);
  ReapWhenEnded(pid);
  // Once reaped, the process ID is no child of ours any more.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Signal 0 only checks the ID: the check keeps succeeding while the ended child is an unreaped
  // zombie and stops once it is reaped, and the loop gives up after 10 seconds.
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace vantu
