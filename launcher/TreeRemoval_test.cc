/*
 * Checks RemoveTreeAt and ExistsAt in a fresh temporary folder. Every test also gets a sibling
 * "outside/keep" file, and that file must survive each removal to show that no link was followed.
 * The cases are: a tree with files, a fifo, and absolute, relative and dangling links; a link
 * standing where the folder is expected; names that are not one path component; and profile
 * folders whose ProfileFolderLock is held or not.
 */
#include "launcher/TreeRemoval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/ProfileFolderLock.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

// lstat counts a link as present even when it dangles, so this check works on its own, without
// going through the code under test.
bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

class TreeRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path() + "/";
    ASSERT_EQ(::mkdir((root_ + "outside").c_str(), 0700), 0);
    Touch(root_ + "outside/keep");
    // An O_PATH descriptor is enough here, because RemoveTreeAt only uses it as the base for *at
    // calls and for statx with AT_EMPTY_PATH.
    rootFd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootFd_, 0);
  }
  void TearDown() override { ::close(rootFd_); }

  TestFolder temp_{"treeremoval"};
  std::string root_;
  int rootFd_ = -1;
};

TEST_F(TreeRemovalTest, EverythingGoesButLinksAreNeverFollowed) {
  const std::string tree = root_ + "tree/";
  for (const char* folder : {"tree", "tree/a", "tree/a/b", "tree/empty"}) {
    ASSERT_EQ(::mkdir((root_ + folder).c_str(), 0700), 0);
  }
  Touch(tree + "top");
  Touch(tree + "a/b/deep");
  ASSERT_EQ(::mkfifo((tree + "a/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((root_ + "outside").c_str(), (tree + "a/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink((root_ + "outside/keep").c_str(), (tree + "a/b/to-file").c_str()), 0);
  // The relative link and the dangling link must be removed as links, like the absolute ones; none
  // of them is followed.
  ASSERT_EQ(::symlink("../../outside", (tree + "relative-link").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent", (tree + "dangling").c_str()), 0);

  EXPECT_TRUE(RemoveTreeAt(rootFd_, "tree"));
  EXPECT_FALSE(Exists(root_ + "tree"));
  EXPECT_TRUE(Exists(root_ + "outside/keep"));
  EXPECT_FALSE(ExistsAt(rootFd_, "tree"));
}

TEST_F(TreeRemovalTest, ALinkInPlaceOfTheFolderIsRemovedAsALink) {
  ASSERT_EQ(::symlink((root_ + "outside").c_str(), (root_ + "link").c_str()), 0);
  EXPECT_TRUE(ExistsAt(rootFd_, "link"));
  EXPECT_TRUE(RemoveTreeAt(rootFd_, "link"));
  EXPECT_FALSE(Exists(root_ + "link"));
  EXPECT_TRUE(Exists(root_ + "outside/keep"));
}

TEST_F(TreeRemovalTest, NothingToRemoveIsDoneAndOnlyOneComponentIsTaken) {
  EXPECT_TRUE(RemoveTreeAt(rootFd_, "never-there"));
  EXPECT_FALSE(ExistsAt(rootFd_, "never-there"));
  // "outside/keep" is refused with EINVAL for its '/', before anything is looked at, which is why
  // keep is still there afterwards.
  for (const char* name : {"", ".", "..", "outside/keep"}) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_FALSE(RemoveTreeAt(rootFd_, name));
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_TRUE(Exists(root_ + "outside/keep"));
}

TEST_F(TreeRemovalTest, AFolderARunningRuntimeHoldsIsLeftWhole) {
  // tree/profile is a profile folder; `held` says whether a runtime runs in it.
  const std::string tree = root_ + "tree/";
  const std::string profile = tree + "profile/";
  struct Case {
    const char* what;
    bool held;
    std::string parent;  // the folder of what is removed
    std::string name;    // what is removed
  };
  const Case cases[] = {
      {"the held profile itself", true, tree, "profile"},
      {"a folder that holds it", true, root_, "tree"},
      {"a profile nobody runs in goes whole, lock file included", false, root_, "tree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The mkdir results are ignored because the folders already exist after a held case and must
    // be made again after a case that removed them.
    for (const std::string& folder : {tree, profile, profile + "sub/"}) ::mkdir(folder.c_str(), 0700);
    Touch(profile + "prefs.js");
    Touch(profile + "sub/pelmo_offline.db");
    ProfileFolderLock runtime = ProfileFolderLock::Acquire(profile);
    ASSERT_TRUE(runtime.taken());
    // For the unheld case, the lock taken above is replaced by an empty one, so no runtime holds
    // the profile.
    if (!c.held) runtime = ProfileFolderLock();

    const int parentFd = ::open(c.parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parentFd, 0);
    errno = 0;
    const bool removed = RemoveTreeAt(parentFd, c.name);
    ::close(parentFd);
    // A held profile stops the walk with EBUSY, also when removing its parent "tree", and the
    // profile's files stay; otherwise the lock file goes last and nothing is left.
    EXPECT_EQ(removed, !c.held);
    if (c.held) {
      EXPECT_EQ(errno, EBUSY);
      EXPECT_TRUE(Exists(profile + "prefs.js"));
      EXPECT_TRUE(Exists(profile + "sub/pelmo_offline.db"));
    } else {
      EXPECT_FALSE(Exists(c.parent + c.name));
    }
  }
}

}  // namespace
}  // namespace vantu
