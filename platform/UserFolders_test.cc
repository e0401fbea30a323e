/*
 * Tests the folder functions against controlled environment variables and acting-user scopes,
 * including that a scope is seen only by its own thread and that nested scopes bring the outer
 * account back.
 */
#include "platform/UserFolders.h"

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "testing/ScopedEnv.h"
#include "testing/TestAccount.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

class UserFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
  }

  TestFolder temp_{"userfolders"};
  std::string root_;
};

TEST_F(UserFoldersTest, FoldersFollowTheEnvironment) {
  ScopedEnv data("XDG_DATA_HOME", "/data/home");
  // The trailing slash here checks that WithSlash does not add a second one.
  ScopedEnv config("XDG_CONFIG_HOME", "/config/home/");
  ScopedEnv tmp("TMPDIR", "/var/tmp");
  EXPECT_EQ("/data/home/", LocalAppDataFolder());
  EXPECT_EQ("/config/home/", RoamingAppDataFolder());
  EXPECT_EQ("/var/tmp/", TempFolder());
}

TEST_F(UserFoldersTest, RelativeOrMissingVariablesFallBackToHome) {
  ScopedEnv home("HOME", "/home/ann");
  // A relative XDG_DATA_HOME, an unset XDG_CONFIG_HOME and an empty TMPDIR are all ignored as not
  // absolute.
  ScopedEnv data("XDG_DATA_HOME", "relative/path");
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv tmp("TMPDIR", "");
  EXPECT_EQ("/home/ann/.local/share/", LocalAppDataFolder());
  EXPECT_EQ("/home/ann/.config/", RoamingAppDataFolder());
  EXPECT_EQ("/tmp/", TempFolder());
}

TEST_F(UserFoldersTest, ActingUserScopeIsPerThreadAndNests) {
  // XDG_DATA_HOME is set so that the folder without an acting user is predictable.
  ScopedEnv data("XDG_DATA_HOME", "/own/data");
  EXPECT_EQ(nullptr, ActingUser());
  {
    ActingUserScope outer(TestAccount(1001, "/home/ann"));
    EXPECT_EQ("/home/ann/.local/share/", LocalAppDataFolder());
    EXPECT_EQ("/home/ann/.config/", RoamingAppDataFolder());
    std::string otherThread;
    // A fresh thread starts with no acting user, so it sees the environment's folder, not ann's.
    std::thread([&] { otherThread = LocalAppDataFolder(); }).join();
    EXPECT_EQ("/own/data/", otherThread);
    {
      ActingUserScope inner(TestAccount(1002, "/home/bob"));
      EXPECT_EQ("/home/bob/.local/share/", LocalAppDataFolder());
      EXPECT_EQ(1002u, ActingUser()->uid);
    }
    EXPECT_EQ("/home/ann/.local/share/", LocalAppDataFolder());
  }
  EXPECT_EQ(nullptr, ActingUser());
  EXPECT_EQ("/own/data/", LocalAppDataFolder());
}

TEST_F(UserFoldersTest, ProgramFolderIsTheExecutablesFolder) {
  std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ('/', folder.back());
  char exe[4096] = {0};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  // The folder must be a prefix of the executable path and end at its last slash, so nothing after
  // it holds another slash.
  EXPECT_EQ(0u, std::string(exe).find(folder));
  EXPECT_EQ(std::string::npos, std::string(exe).find('/', folder.size()));
}

}  // namespace
}  // namespace vantu
