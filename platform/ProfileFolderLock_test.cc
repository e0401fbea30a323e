/*
 * Tests of the profile folder lock through its two entry points, as the runtime uses one (Acquire
 * by path) and the launcher the other (TakeAt on an open folder descriptor). The fixture makes an
 * empty profile folder and opens it with O_PATH as TakeAt's base. One test follows the lock as it
 * passes between the runtime and the launcher; the other puts a link and then a FIFO where the
 * lock file belongs.
 */
#include "platform/ProfileFolderLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/TestFolder.h"

namespace vantu {
namespace {

using State = ProfileFolderLock::State;

class ProfileFolderLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    folder_ = temp_.path() + "/profile";
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
    folderFd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd_, 0);
  }
  void TearDown() override { ::close(folderFd_); }

  bool LockFileExists() const {
    struct stat info;
    // lstat, not stat, so that a link whose target is missing still counts as a lock file.
    return ::lstat((folder_ + "/" + ProfileFolderLock::kFileName).c_str(), &info) == 0;
  }

  TestFolder temp_{"profilelock"};
  std::string folder_;
  int folderFd_ = -1;
};

TEST_F(ProfileFolderLockTest, TheLauncherNeverMakesTheFileAndSeesTheRuntimesHold) {
  EXPECT_EQ(ProfileFolderLock::TakeAt(folderFd_).state(), State::kFree);
  EXPECT_FALSE(LockFileExists()) << "asking made the lock file";

  ProfileFolderLock runtime = ProfileFolderLock::Acquire(folder_);
  ASSERT_EQ(runtime.state(), State::kTaken);
  EXPECT_TRUE(LockFileExists());
  // flock locks belong to the open file description, so a second open in the same process
  // conflicts just as another process would.
  EXPECT_EQ(ProfileFolderLock::TakeAt(folderFd_).state(), State::kInUse);
  EXPECT_EQ(ProfileFolderLock::Acquire(folder_).state(), State::kInUse) << "two runtimes in one profile";

  // Moving an empty lock in drops the runtime's hold, as the launcher's kTaken on the next line
  // shows.
  runtime = ProfileFolderLock();
  // While the launcher holds the folder, no runtime starts in it.
  ProfileFolderLock launcher = ProfileFolderLock::TakeAt(folderFd_);
  ASSERT_EQ(launcher.state(), State::kTaken);
  EXPECT_EQ(ProfileFolderLock::Acquire(folder_).state(), State::kInUse);
  launcher = ProfileFolderLock();
  EXPECT_TRUE(ProfileFolderLock::Acquire(folder_).taken());
}

TEST_F(ProfileFolderLockTest, ALockFileThatIsNotARegularFileIsNeverFollowedOrWaitedOn) {
  const std::string lockFile = folder_ + "/" + ProfileFolderLock::kFileName;
  const std::string outside = temp_.path() + "/outside";
  // A real file for the link to point at, so that following the link would succeed and could be
  // taken.
  ASSERT_EQ(::close(::open(outside.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)), 0);
  struct Case {
    const char* what;
    bool (*make)(const std::string& lockFile, const std::string& outside);
  };
  const Case cases[] = {
      {"link", [](const std::string& f, const std::string& o) { return ::symlink(o.c_str(), f.c_str()) == 0; }},
      {"fifo", [](const std::string& f, const std::string&) { return ::mkfifo(f.c_str(), 0600) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.make(lockFile, outside));
    // A link followed to the outside file would be taken.
    EXPECT_EQ(ProfileFolderLock::TakeAt(folderFd_).state(), State::kFailed);
    // Acquire gives kFailed too, rather than creating or locking through the link or waiting on
    // the FIFO.
    EXPECT_EQ(ProfileFolderLock::Acquire(folder_).state(), State::kFailed);
    // The entry is removed so that the next case can create its own entry under the same name.
    ASSERT_EQ(::unlink(lockFile.c_str()), 0);
  }
}

}  // namespace
}  // namespace vantu
