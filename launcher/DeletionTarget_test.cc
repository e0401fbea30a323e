/*
 * Tests how DeletionTarget::Open decides whether a path may be deleted, and how LexicalComponents
 * turns a path's text into components. The fixture builds a tree in a temporary folder: a
 * configuration base reached through a link, a data base whose system level is itself a link, and
 * an outside folder. places_ pairs each base with its system levels. The cases check the state,
 * name and folder descriptor that Open returns. Further tests check that the opened folder is the
 * parent on disk, and that a held ProfileFolderLock turns a target into kInUse while an open
 * target holds its profile.
 */
#include "launcher/DeletionTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/TestFolder.h"

namespace vantu {
namespace {

// Resolution is purely textual: "." and empty components drop, and ".." removes the previous
// component but stops at the root. A relative path is joined to the second argument first, so
// "../x/y" from "/w/cwd" gives w, x, y, and an empty path gives the second argument's own
// components.
TEST(LexicalComponentsTest, DotsAreResolvedInTheText) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(LexicalComponents("/a/./b//c/", "/w"), (Parts{"a", "b", "c"}));
  EXPECT_EQ(LexicalComponents("/a/b/../../c", "/w"), (Parts{"c"}));
  EXPECT_EQ(LexicalComponents("/../../a", "/w"), (Parts{"a"}));
  EXPECT_EQ(LexicalComponents("../x/y", "/w/cwd"), (Parts{"w", "x", "y"}));
  EXPECT_EQ(LexicalComponents("", "/w/cwd"), (Parts{"w", "cwd"}));
}

// Places: <root>/config (+ Vantu/pelmo) given through a link to it, and
// <root>/data (+ Vantu).
class DeletionTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every path below is built from root_, so an empty temporary path would put the whole tree at
    // the filesystem root.
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path() + "/";
    for (const char* folder : {"config", "config/Vantu", "config/Vantu/pelmo", "config/Vantu/pelmo/Profiles",
                               "config/Vantu/pelmo/Profiles/p", "data", "outside", "outside/pelmo",
                               "outside/pelmo/x"}) {
      ASSERT_EQ(::mkdir((root_ + folder).c_str(), 0700), 0) << folder;
    }
    // config-link puts a link inside the base itself, which places may hold. The two links made
    // next sit at or below the system levels, where targets must be refused.
    ASSERT_EQ(::symlink((root_ + "config").c_str(), (root_ + "config-link").c_str()), 0);
    ASSERT_EQ(::symlink((root_ + "outside").c_str(), (root_ + "config/Vantu/pelmo/linked").c_str()), 0);
    ASSERT_EQ(::symlink((root_ + "outside").c_str(), (root_ + "data/Vantu").c_str()), 0);
    // Bases end in "/" like LauncherFolders texts, and the configuration base is given through its
    // link, not its real path.
    places_ = {{root_ + "config-link/", "Vantu/pelmo"}, {root_ + "data/", "Vantu"}};
  }

  TestFolder temp_{"deletiontarget"};
  std::string root_;
  std::vector<DeletionPlace> places_;
};

TEST_F(DeletionTargetTest, OnlyWhatLiesInsideAPlaceWithoutLinksIsOpened) {
  using State = DeletionTarget::State;
  struct Case {
    std::string path;
    State state;
    std::string name;
  };
  const std::string pelmo = root_ + "config-link/Vantu/pelmo/";
  // Text is resolved before the disk is touched: pelmo + "Profiles/./q/../p/" becomes
  // .../Profiles/p, so it opens even though q does not exist.
  const Case cases[] = {
      {pelmo + "Profiles/p", State::kOpen, "p"},
      {pelmo + "Profiles/./q/../p/", State::kOpen, "p"},
      {root_ + "config/Vantu/pelmo/Profiles/p", State::kOpen, "p"},  // the base as the disk spells it
      {pelmo + "linked", State::kOpen, "linked"},                    // the link itself, removed as a link
      {pelmo + "missing/p", State::kAbsent, ""},
      {pelmo + "linked/x", State::kRefused, ""},      // a link on the way
      {root_ + "data/Vantu/pelmo/x", State::kRefused, ""},  // the system's own level is a link
      {pelmo + "Profiles/../../../../outside", State::kRefused, ""},
      {pelmo, State::kRefused, ""},  // the profile folder itself
      {root_ + "config-link/Vantu/other", State::kRefused, ""},
      {root_ + "outside/pelmo/x", State::kRefused, ""},
      {"/etc/passwd", State::kRefused, ""},
      {"", State::kRefused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const DeletionTarget target = DeletionTarget::Open(c.path, places_);
    EXPECT_EQ(target.state(), c.state) << target.why();
    EXPECT_EQ(target.name(), c.name);
    // A folder descriptor is held exactly when the state is kOpen, and never for absent, refused
    // or in-use targets.
    EXPECT_EQ(target.folderFd() >= 0, c.state == State::kOpen);
    if (c.state == State::kRefused) {
      EXPECT_FALSE(target.why().empty());
    }
  }
}

TEST_F(DeletionTargetTest, TheOpenFolderIsTheOneChecked) {
  const DeletionTarget target = DeletionTarget::Open(root_ + "config-link/Vantu/pelmo/Profiles/p", places_);
  ASSERT_EQ(target.state(), DeletionTarget::State::kOpen);
  struct stat opened, expected;
  ASSERT_EQ(::fstat(target.folderFd(), &opened), 0);
  // The descriptor is for Profiles, the parent of p, looked up here by its real path. Matching
  // inode and device show that the walk through the link ended at the folder that was checked.
  ASSERT_EQ(::stat((root_ + "config/Vantu/pelmo/Profiles").c_str(), &expected), 0);
  EXPECT_EQ(opened.st_ino, expected.st_ino);
  EXPECT_EQ(opened.st_dev, expected.st_dev);
}

TEST_F(DeletionTargetTest, AFolderInsideAProfileARuntimeHoldsIsInUseAndOtherwiseItsProfileIsHeld) {
  const std::string profile = root_ + "config/Vantu/pelmo/Profiles/p";
  ASSERT_EQ(::mkdir((profile + "/cache").c_str(), 0700), 0);
  const std::string inside = profile + "/cache/x";
  {
    // While this runtime lock is held, a path anywhere inside the profile is reported in use and
    // no folder is opened.
    const ProfileFolderLock runtime = ProfileFolderLock::Acquire(profile);
    ASSERT_TRUE(runtime.taken());
    const DeletionTarget target = DeletionTarget::Open(inside, places_);
    EXPECT_EQ(target.state(), DeletionTarget::State::kInUse);
    EXPECT_LT(target.folderFd(), 0);
  }
  const DeletionTarget target = DeletionTarget::Open(inside, places_);
  EXPECT_EQ(target.state(), DeletionTarget::State::kOpen);
  // The profile's lock cannot be taken while a kOpen target inside it lives, so the target keeps
  // the profile held until it is destroyed.
  EXPECT_EQ(ProfileFolderLock::Acquire(profile).state(), ProfileFolderLock::State::kInUse)
      << "a runtime could start in the profile while the target is deleted";
}

}  // namespace
}  // namespace vantu
