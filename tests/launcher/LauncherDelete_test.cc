// Launcher delete requests: the real program gives a profile back and
// deletes folders, never through a link and never outside its places.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/ProfileFlags.h"
#include "tests/launcher/LauncherSandbox.h"

namespace vantu {
namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// A sandbox with a used profile x1.alpha, its folder Profiles/p (with a link
// to a folder outside and one to a file outside), "tobedeleted" in the
// working folder and the local company folder, each with something inside.
class LauncherDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    root_ = sandbox_.root();
    profile_ = sandbox_.ProfileFolder() + "Profiles/p";
    Populate();
  }

  void Populate() {
    for (const std::string& folder : {profile_ + "/sub", root_ + "outside", sandbox_.WorkingFolder() + "tobedeleted",
                                      sandbox_.CompanyFolder() + "cache"}) {
      std::filesystem::create_directories(folder);
    }
    for (const std::string& file : {profile_ + "/prefs.js", profile_ + "/sub/pelmo_offline.db",
                                    root_ + "outside/keep", sandbox_.WorkingFolder() + "tobedeleted/x",
                                    sandbox_.CompanyFolder() + "cache/y"}) {
      WriteFileText(file, "x");
    }
    ASSERT_EQ(::symlink((root_ + "outside").c_str(), (profile_ + "/sub/to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((root_ + "outside/keep").c_str(), (profile_ + "/to-file").c_str()), 0);
    WriteFileText(sandbox_.ProfileFlagsIni(), "[x1.alpha]\nIsUsed=true\n");
  }

  bool IsUsed(const std::u16string& section) {
    ProfileFlags flags(sandbox_.ProfileFlagsIni());
    return !flags.Load() || flags.IsUsed(section);
  }

  LauncherSandbox sandbox_;
  std::string root_, profile_;
};

TEST_F(LauncherDeleteTest, TheProfileIsGivenBackAndTheFoldersGoWithoutFollowingLinks) {
  const std::vector<std::string> spellings = {
      profile_, "../config/Vantu/pelmo/Profiles/./sub/../p/",  // relative to the working folder
  };
  for (size_t i = 0; i < spellings.size(); ++i) {
    const std::string& folder = spellings[i];
    SCOPED_TRACE(folder);
    if (i > 0) Populate();
    if (HasFatalFailure()) return;
    LauncherSandbox::Result result = sandbox_.Run({"/delete", "x1.alpha", folder}, 0.01);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(IsUsed(u"x1.alpha"));
    EXPECT_FALSE(Exists(profile_));
    EXPECT_FALSE(Exists(sandbox_.WorkingFolder() + "tobedeleted"));
    EXPECT_FALSE(Exists(sandbox_.CompanyFolder()));
    EXPECT_TRUE(Exists(root_ + "outside/keep")) << "deleted through a link";
    EXPECT_TRUE(Exists(sandbox_.ProfileFlagsIni()));
    EXPECT_TRUE(sandbox_.Starts().empty()) << "a delete request starts nothing";
  }
}

TEST_F(LauncherDeleteTest, AMissingSectionIsMadeFreeAndLinksInPlaceOfTheOtherFoldersAreRemovedAsLinks) {
  std::filesystem::remove_all(sandbox_.WorkingFolder() + "tobedeleted");
  std::filesystem::remove_all(sandbox_.CompanyFolder());
  ASSERT_EQ(::symlink((root_ + "outside").c_str(), (sandbox_.WorkingFolder() + "tobedeleted").c_str()), 0);
  ASSERT_EQ(::symlink((root_ + "outside").c_str(), (root_ + "data/Vantu").c_str()), 0);

  EXPECT_EQ(sandbox_.Run({"/delete", "x9.new", profile_}, 0.01).status, 0);
  EXPECT_TRUE(IsUsed(u"x1.alpha"));
  EXPECT_FALSE(IsUsed(u"x9.new"));
  ProfileFlags flags(sandbox_.ProfileFlagsIni());
  ASSERT_TRUE(flags.Load());
  std::u16string free;
  EXPECT_TRUE(flags.FindFree(&free));
  EXPECT_EQ(free, u"x9.new");
  EXPECT_FALSE(Exists(sandbox_.WorkingFolder() + "tobedeleted"));
  EXPECT_FALSE(Exists(root_ + "data/Vantu"));
  EXPECT_TRUE(Exists(root_ + "outside/keep"));
}

TEST_F(LauncherDeleteTest, AFolderOutsideThePlacesIsRefusedAndLeftAlone) {
  ASSERT_EQ(::symlink((root_ + "outside").c_str(), (sandbox_.ProfileFolder() + "linked").c_str()), 0);
  const std::vector<std::string> folders = {
      root_ + "outside",
      sandbox_.ProfileFolder() + "Profiles/../../../../outside",
      sandbox_.ProfileFolder() + "linked/keep",
      sandbox_.ProfileFolder(),
  };
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    WriteFileText(sandbox_.ProfileFlagsIni(), "[x1.alpha]\nIsUsed=true\n");
    LauncherSandbox::Result result = sandbox_.Run({"/delete", "x1.alpha", folder}, 0.01);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("refusing to delete"), std::string::npos) << result.output;
    EXPECT_TRUE(Exists(root_ + "outside/keep"));
    EXPECT_TRUE(Exists(profile_ + "/prefs.js"));
    EXPECT_FALSE(IsUsed(u"x1.alpha")) << "the profile is given back all the same";
    EXPECT_TRUE(Exists(sandbox_.CompanyFolder())) << "the request ends at the refused folder";
  }
}

TEST_F(LauncherDeleteTest, AFlagFileThatCannotBeReadKeepsEveryOtherProfilesFlag) {
  // profilesflag.ini is a link: it is not read, so it must not be replaced by
  // a file holding only the requested section.
  const std::string real = root_ + "outside/flags.ini";
  WriteFileText(real, "[x1.alpha]\nIsUsed=true\n[x2.beta]\nIsUsed=true\n");
  ASSERT_EQ(::unlink(sandbox_.ProfileFlagsIni().c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), sandbox_.ProfileFlagsIni().c_str()), 0);

  LauncherSandbox::Result result = sandbox_.Run({"/delete", "x1.alpha", profile_}, 0.01);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("not given back"), std::string::npos) << result.output;
  struct stat info;
  ASSERT_EQ(::lstat(sandbox_.ProfileFlagsIni().c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
  ProfileFlags flags(real);
  ASSERT_TRUE(flags.Load());
  EXPECT_TRUE(flags.IsUsed(u"x2.beta"));
}

// A folder that cannot be removed: as root, it holds a mount point (a tmpfs
// made in a mount namespace of the launcher's own, so nothing outlives the
// test), and the tmpfs's file must survive; as an ordinary user, it holds a
// read-only folder.
TEST_F(LauncherDeleteTest, AFolderThatCannotBeRemovedIsGivenUpAfterBoundedTries) {
  const std::string blocked = profile_ + "/sub/blocked";
  ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
  WriteFileText(blocked + "/file", "x");
  LauncherSandbox::Arguments wrapper;
  if (::geteuid() == 0) {
    const std::string script =
        "mount -t tmpfs tmpfs \"$0\" 2>/dev/null || exit 77\n"
        "echo keep > \"$0/keep\"\n"
        "\"$@\"; status=$?\n"
        "[ -f \"$0/keep\" ] || exit 78\n"
        "exit $status\n";
    wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, blocked};
  } else {
    ASSERT_EQ(::chmod(blocked.c_str(), 0500), 0);
  }

  LauncherSandbox::Result result = sandbox_.Run({"/delete", "x1.alpha", profile_}, 0.01, wrapper);
  if (::geteuid() != 0) ::chmod(blocked.c_str(), 0700);
  if (result.status == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_NE(result.status, 78) << "the walk entered the mount point";
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("giving up"), std::string::npos) << result.output;
  EXPECT_TRUE(Exists(blocked));
  EXPECT_TRUE(Exists(root_ + "outside/keep"));
  EXPECT_FALSE(IsUsed(u"x1.alpha"));
}

}  // namespace
}  // namespace vantu
