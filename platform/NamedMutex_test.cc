/*
 * Tests NamedMutex::Create inside a TestFolder. The fixture points XDG_RUNTIME_DIR at its private
 * "run" folder and TMPDIR at its "tmp" folder, so the real runtime and temporary folders are never
 * touched. The cases cover holding and releasing, which folder each state of XDG_RUNTIME_DIR leads
 * to, folders and lock files that must be refused, invalid names, and the lock as other processes
 * see it.
 */
#include "platform/NamedMutex.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Process.h"
#include "testing/ScopedEnv.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

constexpr char kName[] = "3CF33A7C-TEST";

class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path() + "/";
    runtime_ = root_ + "run";
    tmp_ = root_ + "tmp/";
    ASSERT_EQ(::mkdir(runtime_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(tmp_.c_str(), 0755), 0);
  }

  // The private folder the mutex falls back to.
  std::string PrivateTemp() const { return tmp_ + "vantu-" + std::to_string(::geteuid()); }

  TestFolder temp_{"namedmutex"};
  std::string root_, runtime_, tmp_;
  // Declared after temp_, so temp_ is built first and its path is ready when these members set the
  // variables.
  ScopedEnv tmpEnv_{"TMPDIR", (temp_.path() + "/tmp").c_str()};
  ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", (temp_.path() + "/run").c_str()};
};

TEST_F(NamedMutexTest, ASecondCreateSeesTheHolderUntilItEnds) {
  NamedMutex first = NamedMutex::Create(kName);
  ASSERT_TRUE(first.held());
  EXPECT_FALSE(first.existed());
  EXPECT_EQ(first.path(), runtime_ + "/" + kName + ".lock");

  // The second Create opens its own descriptor, and flock locks on separate opens conflict even
  // within one process, so it reports existed.
  NamedMutex second = NamedMutex::Create(kName);
  EXPECT_TRUE(second.existed());
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(NamedMutex::Create("another-name").held());

  // Assigning an empty object drops the held descriptor and with it the lock, so the next Create
  // holds it.
  first = NamedMutex();
  NamedMutex third = NamedMutex::Create(kName);
  EXPECT_TRUE(third.held());
  EXPECT_FALSE(third.existed());
}

// Where the lock file goes, for each state of $XDG_RUNTIME_DIR.
TEST_F(NamedMutexTest, TheRuntimeFolderServesOnlyWhenPrivate) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool inRuntimeFolder;
  };
  const std::string runtime = runtime_;
  const std::string link = root_ + "run-link";
  ASSERT_EQ(::symlink(runtime.c_str(), link.c_str()), 0);
  const Case cases[] = {
      {"private folder", [] {}, true},
      {"unset", [] { ::unsetenv("XDG_RUNTIME_DIR"); }, false},
      {"relative", [] { ::setenv("XDG_RUNTIME_DIR", "run", 1); }, false},
      {"symbolic link", [link] { ::setenv("XDG_RUNTIME_DIR", link.c_str(), 1); }, false},
      {"writable by others", [runtime] { ::chmod(runtime.c_str(), 0777); }, false},
      {"missing", [this] { ::setenv("XDG_RUNTIME_DIR", (root_ + "none").c_str(), 1); }, false},
  };
  // Each case starts from the private runtime folder with mode 0700 before prepare changes one
  // thing. A relative value, a link, mode 0777 and a missing folder each send the lock file to the
  // fallback folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::chmod(runtime.c_str(), 0700);
    c.prepare();
    NamedMutex mutex = NamedMutex::Create(kName);
    ASSERT_TRUE(mutex.held());
    EXPECT_EQ(mutex.path(), (c.inRuntimeFolder ? runtime + "/" : PrivateTemp() + "/") + kName + ".lock");
  }
  struct stat info;
  // The cases above made the fallback folder; lstat checks that it is a real folder with exactly
  // mode 0700.
  ASSERT_EQ(::lstat(PrivateTemp().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// A private folder or lock file that someone else could control is never used.
TEST_F(NamedMutexTest, AnUnsafeFallbackFolderOrLockFileIsRefused) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string folder = PrivateTemp();
  const std::string elsewhere = root_ + "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::function<bool()> prepare;  // false: not possible here
  };
  // The group case calls chmod after mkdir so that group write is set whatever the umask removed.
  // The other-user case needs root for chown and is skipped otherwise.
  const Case cases[] = {
      {"folder is a symbolic link", [&] { return ::symlink(elsewhere.c_str(), folder.c_str()) == 0; }},
      {"folder writable by the group", [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0770) == 0; }},
      {"folder of another user",
       [&] { return ::geteuid() == 0 && ::mkdir(folder.c_str(), 0700) == 0 && ::chown(folder.c_str(), 65534, 65534) == 0; }},
      {"lock file is a symbolic link",
       [&] {
         return ::mkdir(folder.c_str(), 0700) == 0 &&
                ::symlink((elsewhere + "/target").c_str(), (folder + "/" + kName + ".lock").c_str()) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // Each case starts with no fallback folder; the error_code form makes a missing one no error.
    std::filesystem::remove_all(folder, ignored);
    if (!c.prepare()) {
      std::printf("skipped: %s (needs root)\n", c.what);
      continue;
    }
    NamedMutex mutex = NamedMutex::Create(kName);
    EXPECT_FALSE(mutex.held());
    EXPECT_FALSE(mutex.existed());
  }
  struct stat info;
  // Had Create followed the lock-file link, O_CREAT would have made target in the other folder.
  EXPECT_NE(::lstat((elsewhere + "/target").c_str(), &info), 0) << "a lock file was made through a link";
}

TEST_F(NamedMutexTest, ANameMustBeOneComponent) {
  // Every name is refused before any folder is touched, and errno is EINVAL right after each
  // Create.
  for (const char* name : {"", ".", "..", "a/b", "/abs"}) {
    SCOPED_TRACE(name);
    NamedMutex mutex = NamedMutex::Create(name);
    EXPECT_FALSE(mutex.held());
    EXPECT_FALSE(mutex.existed());
    EXPECT_EQ(errno, EINVAL);
  }
}

// Another process's flock(2) on the same file is seen, and a program the
// holder starts does not keep the mutex once the holder lets it go.
TEST_F(NamedMutexTest, OtherProcessesShareItAndChildrenDoNotInheritIt) {
  NamedMutex mutex = NamedMutex::Create(kName);
  ASSERT_TRUE(mutex.held());
  const std::string path = mutex.path();
  SpawnOptions onPath;
  onPath.searchPath = true;
  // The child starts while the lock is held; O_CLOEXEC keeps the descriptor out of it, so
  // releasing here frees the lock.
  pid_t child = SpawnProcess({"sleep", "30"}, onPath);
  ASSERT_GT(child, 0);
  mutex = NamedMutex();
  EXPECT_TRUE(NamedMutex::Create(kName).held()) << "the child inherited the lock";
  ::kill(child, SIGKILL);
  WaitForExit(child);

  // flock(1) runs `sleep` with the lock inherited: both go, as one group.
  SpawnOptions ownGroup = onPath;
  ownGroup.detached = true;
  // --nonblock makes flock exit at once rather than wait if the lock were busy.
  pid_t holder = SpawnProcess({"flock", "--nonblock", path, "sleep", "30"}, ownGroup);
  if (holder < 0) GTEST_SKIP() << "no flock program";
  auto eventually = [](const std::function<bool()>& condition) {
    // Up to 250 tries 20 ms apart, about 5 s, for the spawned program to take or drop the lock.
    for (int i = 0; i < 250; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  const bool seen = eventually([] { return NamedMutex::Create(kName).existed(); });
  ::kill(-holder, SIGKILL);
  WaitForExit(holder);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(eventually([] { return NamedMutex::Create(kName).held(); }));
}

}  // namespace
}  // namespace vantu
