// Launcher delete requests: the real program gives a profile back and
// deletes folders, never through a link and never outside its places.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/ProfileFlags.h"
#include "platform/NamedMutex.h"
#include "platform/ProfileFolderLock.h"
#include "testing/ScopedEnv.h"
#include "tests/launcher/LauncherSandbox.h"

namespace vantu {
namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Waits up to 10 s for `done`.
template <typename Condition>
bool Eventually(Condition done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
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
    PopulateProfile();
    PopulateFixed();
    WriteFileText(sandbox_.ProfileFlagsIni(), "[x1.alpha]\nIsUsed=true\n");
  }

  void PopulateProfile() {
    for (const std::string& folder : {profile_ + "/sub", root_ + "outside"}) {
      std::filesystem::create_directories(folder);
    }
    for (const std::string& file : {profile_ + "/prefs.js", profile_ + "/sub/pelmo_offline.db", root_ + "outside/keep"}) {
      WriteFileText(file, "x");
    }
    ASSERT_EQ(::symlink((root_ + "outside").c_str(), (profile_ + "/sub/to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((root_ + "outside/keep").c_str(), (profile_ + "/to-file").c_str()), 0);
  }

  // "tobedeleted" and the local company folder, each with something inside.
  void PopulateFixed() {
    for (const std::string& folder : {sandbox_.WorkingFolder() + "tobedeleted", sandbox_.CompanyFolder() + "cache"}) {
      std::filesystem::create_directories(folder);
    }
    for (const std::string& file : {sandbox_.WorkingFolder() + "tobedeleted/x", sandbox_.CompanyFolder() + "cache/y"}) {
      WriteFileText(file, "x");
    }
  }

  // The fixed deletions were done, and no link followed on the way.
  void ExpectFixedDeletionsDone() {
    EXPECT_FALSE(Exists(sandbox_.WorkingFolder() + "tobedeleted"));
    EXPECT_FALSE(Exists(sandbox_.CompanyFolder()));
    EXPECT_TRUE(Exists(root_ + "outside/keep")) << "deleted through a link";
  }

  // The single-instance lock, held by this process as a launcher would.
  NamedMutex HoldLauncherMutex() {
    ScopedEnv runtimeFolder("XDG_RUNTIME_DIR", root_ + "run");
    return NamedMutex::Create(kLauncherMutexName);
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

TEST_F(LauncherDeleteTest, ARefusedFolderIsLeftAloneAndTheFixedDeletionsStillRunWithoutFollowingLinks) {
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
    // "tobedeleted" is a link, and the company folder holds one.
    std::filesystem::remove_all(sandbox_.WorkingFolder() + "tobedeleted");
    ASSERT_EQ(::symlink((root_ + "outside").c_str(), (sandbox_.WorkingFolder() + "tobedeleted").c_str()), 0);
    std::filesystem::create_directories(sandbox_.CompanyFolder());
    ASSERT_EQ(::symlink((root_ + "outside").c_str(), (sandbox_.CompanyFolder() + "to-folder").c_str()), 0);

    LauncherSandbox::Result result = sandbox_.Run({"/delete", "x1.alpha", folder}, 0.01);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("refusing to delete"), std::string::npos) << result.output;
    EXPECT_TRUE(Exists(profile_ + "/prefs.js"));
    EXPECT_FALSE(IsUsed(u"x1.alpha")) << "the profile is given back all the same";
    ExpectFixedDeletionsDone();
  }
}

TEST_F(LauncherDeleteTest, ASectionNameThatWouldWriteOtherSectionsIsRefused) {
  WriteFileText(sandbox_.ProfileFlagsIni(), "[x1.alpha]\nIsUsed=true\n[Profile.victim]\nIsUsed=true\n");
  const std::string section = "nothing]\n[Profile.victim]\nIsUsed=false\n[x";

  LauncherSandbox::Result result = sandbox_.Run({"/delete", section, profile_}, 0.01);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("refusing section \"nothing]\\x0A[Profile.victim]"), std::string::npos)
      << result.output;
  ProfileFlags flags(sandbox_.ProfileFlagsIni());
  ASSERT_TRUE(flags.Load());
  std::u16string free;
  EXPECT_FALSE(flags.FindFree(&free)) << "made free: " << ReadFileText(sandbox_.ProfileFlagsIni());
  EXPECT_TRUE(flags.IsUsed(u"Profile.victim"));
  EXPECT_FALSE(Exists(profile_)) << "the folders go all the same";
  ExpectFixedDeletionsDone();
}

// A client runtime holds the profile p: its folder, what is in it and what
// holds it are left whole, and its profile is not offered to the next
// launcher; the rest of the request runs.
TEST_F(LauncherDeleteTest, AFolderARunningClientHoldsIsLeftWholeAndItsProfileStaysUsed) {
  const std::vector<std::string> folders = {
      profile_,
      profile_ + "/sub",
      sandbox_.ProfileFolder() + "Profiles",
  };
  const ProfileFolderLock runtime = ProfileFolderLock::Acquire(profile_);
  ASSERT_TRUE(runtime.taken());
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    PopulateFixed();
    WriteFileText(sandbox_.ProfileFlagsIni(), "[x1.alpha]\nIsUsed=true\n");

    LauncherSandbox::Result result = sandbox_.Run({"/delete", "x1.alpha", folder}, 0.01);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("in use by a running client"), std::string::npos) << result.output;
    EXPECT_TRUE(Exists(profile_ + "/prefs.js"));
    EXPECT_TRUE(Exists(profile_ + "/sub/pelmo_offline.db"));
    EXPECT_TRUE(IsUsed(u"x1.alpha"));
    ExpectFixedDeletionsDone();
  }
}

// The client asks for its own profile to go and then ends.
TEST_F(LauncherDeleteTest, TheFolderGoesOnceItsClientEndsAndOnlyThenIsTheProfileGivenBack) {
  ProfileFolderLock runtime = ProfileFolderLock::Acquire(profile_);
  ASSERT_TRUE(runtime.taken());
  const pid_t request = sandbox_.Start({"/delete", "x1.alpha", profile_}, 1);
  ASSERT_GT(request, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Exists(profile_ + "/prefs.js"));
  EXPECT_TRUE(IsUsed(u"x1.alpha")) << "given back while its client still runs";

  runtime = ProfileFolderLock();
  const LauncherSandbox::Result result = sandbox_.Wait(request);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_FALSE(Exists(profile_));
  EXPECT_FALSE(IsUsed(u"x1.alpha"));
  ExpectFixedDeletionsDone();
}

// A launcher read the flags under the single-instance lock and saves its
// change after the request has deleted the folder: neither change is lost.
TEST_F(LauncherDeleteTest, GivingTheProfileBackWaitsForTheSingleInstanceLock) {
  WriteFileText(sandbox_.ProfileFlagsIni(), "[x1.alpha]\nIsUsed=true\n[x2.beta]\nIsUsed=false\n");
  NamedMutex launcher = HoldLauncherMutex();
  ASSERT_TRUE(launcher.held());
  ProfileFlags launcherFlags(sandbox_.ProfileFlagsIni());
  ASSERT_TRUE(launcherFlags.Load());

  const pid_t request = sandbox_.Start({"/delete", "x1.alpha", profile_}, 1);
  ASSERT_GT(request, 0);
  ASSERT_TRUE(Eventually([&] { return !Exists(profile_); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(IsUsed(u"x1.alpha")) << "written while a launcher holds the lock";
  launcherFlags.SetUsed(u"x2.beta", true);
  ASSERT_TRUE(launcherFlags.Save());
  launcher = NamedMutex();

  const LauncherSandbox::Result result = sandbox_.Wait(request);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_FALSE(IsUsed(u"x1.alpha")) << result.output;
  EXPECT_TRUE(IsUsed(u"x2.beta"));
}

// A launcher that waits its whole time for a new profile holds the lock
// that long: the request outwaits it. A lock that never comes free leaves
// the profile used, and the rest of the request runs.
TEST_F(LauncherDeleteTest, TheLockIsWaitedForLongerThanALauncherHoldsItButNotForEver) {
  WriteFileText(sandbox_.ProfilesIni(), "[Profile0]\nName=default\nIsRelative=1\nPath=Profiles/p\n");
  const double scale = 0.3;
  const pid_t waiting = sandbox_.Start({}, scale);  // every profile used; the new one is never listed
  ASSERT_GT(waiting, 0);
  ASSERT_TRUE(Eventually([&] { return sandbox_.Starts().size() == 1; })) << "the launcher asks for a profile";
  LauncherSandbox::Result result = sandbox_.Run({"/delete", "x1.alpha", profile_}, scale);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(sandbox_.Wait(waiting).status, 254) << "the launcher did not wait its whole time";
  EXPECT_FALSE(IsUsed(u"x1.alpha")) << result.output;

  PopulateProfile();
  PopulateFixed();
  WriteFileText(sandbox_.ProfileFlagsIni(), "[x1.alpha]\nIsUsed=true\n");
  const NamedMutex holder = HoldLauncherMutex();
  ASSERT_TRUE(holder.held());
  result = sandbox_.Run({"/delete", "x1.alpha", profile_}, 0.01);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("profile x1.alpha not given back"), std::string::npos) << result.output;
  EXPECT_TRUE(IsUsed(u"x1.alpha"));
  EXPECT_FALSE(Exists(profile_));
  ExpectFixedDeletionsDone();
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
  EXPECT_FALSE(IsUsed(u"x1.alpha"));
  ExpectFixedDeletionsDone();
}

}  // namespace
}  // namespace vantu
