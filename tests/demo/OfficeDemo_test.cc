// The story ./run.sh tells, run with a short timetable: every step's key
// line appears, Ctrl-C stops everything, and nothing is left running.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Process.h"
#include "testing/ChildProcessFiles.h"
#include "testing/TerminalClient.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

TEST(OfficeDemoTest, TellsTheWholeStoryAndStopsCleanlyOnCtrlC) {
  ASSERT_FALSE(TcpPortOpen(8136)) << "port 8136 is in use by another program";
  TestFolder folder("demo");
  const std::string output = folder.path() + "/story.txt";
  SpawnOptions options;
  options.stdoutFile = output;
  // A fifth of the 0.9 s the client waits for a verdict still leaves the
  // host's password hash room in a sanitized build on a busy machine.
  options.stderrToStdout = true;
  const pid_t demo = SpawnProcess(
      {VANTU_DEMO, "--headless", "--folder", folder.path() + "/office", "--time-scale", "0.15", "--rows", "20"},
      options);
  ASSERT_GT(demo, 0);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::string story;
  int status = 0;
  bool ended = false;
  while (story.find("Press Ctrl-C") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
         !(ended = ReapIfEnded(demo, &status))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    story = ReadFileText(output);
  }
  ASSERT_FALSE(ended) << story;
  ASSERT_NE(story.find("Press Ctrl-C"), std::string::npos) << story;
  for (const char* line : {"[1] The office network", "[3] The host: VantuService registers", "Registered in",
                           "[4] The client: Launcher starts pelmorunner", "company ID 1001",
                           "[5] Online login as limin", "handed over the account of limin",
                           "[6] The host's download pass", "houses to rent:", "[7] The cloud goes down",
                           "[8] Offline login as limin", "What the offline database holds:", "PELMO_RentHouse"}) {
    EXPECT_NE(story.find(line), std::string::npos) << line << "\n" << story;
  }
  EXPECT_EQ(story.find("!!"), std::string::npos) << story;

  ::kill(demo, SIGINT);
  EXPECT_EQ(WaitForExit(demo), 0);
  story = ReadFileText(output);
  EXPECT_NE(story.find("host stopped (SIGTERM)"), std::string::npos) << story;
  EXPECT_NE(story.find("Done."), std::string::npos) << story;
  EXPECT_FALSE(TcpPortOpen(8136)) << "the host still serves after the demo ended";
}

}  // namespace
}  // namespace vantu
