/*
 * Tests where the log folder is taken from and which folders PrepareLogFolder accepts. ScopedEnv
 * sets a variable for one case and restores it when the case's scope ends. The folder checks build
 * real folders of each kind under a temporary root and need root to give one to another user.
 */
#include "host/shell/LogFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "testing/TestFolder.h"

namespace vantu {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable (or removes it, for null) while it lives.
class ScopedEnv {
 public:
  // Keeps the name pointer rather than a copy, so the name must outlive the object, as string
  // literals do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    hadOld_ = old != nullptr;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (hadOld_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // A copy is kept because the pointer getenv returned may change once the variable is set again.
  std::string old_;
  bool hadOld_;
};

class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path() + "/";
  }

  TestFolder temp_{"logs"};
  std::string root_;
};

TEST_F(LogFolderTest, SystemdsLogsDirectoryWinsOverTheTemporaryFolder) {
  // A fixed TMPDIR makes the fallback folder predictable.
  ScopedEnv tmp("TMPDIR", "/var/tmp");
  struct Case {
    const char* logsDirectory;
    const char* folder;
  } cases[] = {
      {"/var/log/VantuService", "/var/log/VantuService/"},
      {"/var/log/VantuService:/var/log/other", "/var/log/VantuService/"},
      {"relative/logs", "/var/tmp/pelmo_logs/"},
      {nullptr, "/var/tmp/pelmo_logs/"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so each case's LOGS_DIRECTORY is undone before the next case.
    ScopedEnv logs("LOGS_DIRECTORY", c.logsDirectory);
    EXPECT_EQ(LogFolder(), c.folder) << (c.logsDirectory ? c.logsDirectory : "unset");
  }
}

TEST_F(LogFolderTest, OnlyAFolderNoOneElseCanChangeTakesTheLogs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const std::string good = root_ + "good";
  ASSERT_EQ(::mkdir(good.c_str(), 0755), 0);
  auto folderWithMode = [](mode_t mode) {
    return [mode](const std::string& path) {
      // The folder is made with 0700 and then set to the exact mode with chmod, because the umask
      // reduces mkdir's mode but not chmod's.
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> place;
    const char* refusal;  // "" when accepted
  } cases[] = {
      {"missing", [](const std::string&) {}, ""},
      {"own", folderWithMode(0755), ""},
      {"own, sticky and writable by all", folderWithMode(01777), ""},
      {"writable by all", folderWithMode(0777), "writable by other users"},
      {"writable by the group", folderWithMode(0775), "writable by other users"},
      {"another user's",
       [](const std::string& path) {
         ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
         ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
       },
       "owned by uid 4321"},
      {"a link to a good folder", [&](const std::string& path) { fs::create_directory_symlink(good, path); },
       "a symbolic link or not a folder"},
      {"a file", [](const std::string& path) { std::ofstream(path) << "x"; }, "a symbolic link or not a folder"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = root_ + "case" + std::to_string(n++);
    c.place(folder);
    // Starts as "stale" to show that an accepted folder sets the reason to "" rather than leaving
    // it unchanged.
    std::string refusal = "stale";
    EXPECT_EQ(PrepareLogFolder(folder + "/", &refusal), std::string(c.refusal).empty()) << c.name;
    EXPECT_EQ(refusal, c.refusal) << c.name;
  }
  struct stat made;
  // The "missing" case is case0, so PrepareLogFolder must have created it, for its owner alone.
  ASSERT_EQ(::stat((root_ + "case0").c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_EQ(made.st_mode & 0777, 0700u) << "a folder made for the logs is its owner's alone";
}

}  // namespace
}  // namespace vantu
