/*
 * Checks ServiceManager, which writes a systemd unit for a program into a unit folder and reports
 * each failure as a message through a callback. Every test builds its manager over a fresh
 * TestFolder through Manager(), so the messages land in messages_ and can be compared exactly. The
 * tests cover the unit text, a repeated install, uninstalling, paths a unit file cannot hold, a
 * unit folder set through VANTU_UNIT_DIR, and, as root, programs placed where users other than
 * root could change them.
 */
#include "platform/ServiceManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/ProgramPlace.h"
#include "testing/ChildProcessFiles.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every path below is built onto this folder, so it must not be empty.
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
  }
  ServiceManager Manager(const std::string& dir) {
    // Messages are appended in order, so a test sees both what was reported and how often.
    return ServiceManager(dir, false, [this](const std::string& m) { messages_.push_back(m); });
  }

  TestFolder temp_{"units"};
  std::string dir_;
  std::vector<std::string> messages_;
};

TEST_F(ServiceManagerTest, InstallWritesEnabledNotifyUnit) {
  ServiceManager manager = Manager(dir_);
  EXPECT_FALSE(manager.IsServiceInstalled());
  manager.InstallService("/opt/vantu/VantuService");
  EXPECT_TRUE(manager.IsServiceInstalled());
  // A successful install reports nothing.
  EXPECT_TRUE(messages_.empty());
  // The unit file is expected as VantuService.service in the unit folder.
  std::string text = ReadFileText(dir_ + "/VantuService.service");
  for (const char* line :
       {"Description=Corvan房产主机服务(VantuService) Corvan房产主机服务，为各种终端提供信息服务。\n",
        "Type=notify\n", "ExecStart=\"/opt/vantu/VantuService\"\n", "WantedBy=multi-user.target\n"}) {
    // Each expected line carries its newline, so the match must end where the expected line ends.
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(ServiceManagerTest, InstallingTwiceLeavesFirstInstallationUntouched) {
  ServiceManager manager = Manager(dir_);
  manager.InstallService("/first/VantuService");
  std::string first = ReadFileText(manager.UnitFilePath());
  manager.InstallService("/second/VantuService");
  // The second program path is not written over the first: the unit text stays byte for byte the
  // same, and no message is given.
  EXPECT_EQ(ReadFileText(manager.UnitFilePath()), first);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ServiceManagerTest, UninstallRemovesUnitAndIgnoresMissingOne) {
  ServiceManager manager = Manager(dir_);
  // Uninstalling with no unit in place is silent and leaves nothing installed.
  manager.UninstallService();
  EXPECT_FALSE(manager.IsServiceInstalled());
  manager.InstallService("/opt/vantu/VantuService");
  manager.UninstallService();
  EXPECT_FALSE(manager.IsServiceInstalled());
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ServiceManagerTest, MissingUnitFolderShowsMessage) {
  ServiceManager manager = Manager(dir_ + "/missing");
  manager.InstallService("/opt/vantu/VantuService");
  // A unit folder that does not exist gives exactly this one message.
  EXPECT_EQ(messages_, std::vector<std::string>{"Couldn't open service manager"});
}

TEST_F(ServiceManagerTest, PathsUnfitForUnitFileAreRefused) {
  ServiceManager manager = Manager(dir_);
  // Each path must be refused: a relative one, one whose newline would start another unit line,
  // one with a systemd % specifier, one with a $ variable that systemd would expand, one with a
  // quote that would end the quoted ExecStart value, and the empty one.
  for (const char* path : {"relative/VantuService", "/opt/x\nExecStartPre=/bin/evil", "/opt/%h/VantuService",
                           "/opt/$HOME/VantuService", "/opt/a\"b/VantuService", ""}) {
    // Cleared for each path, so every refusal must give exactly one message of its own.
    messages_.clear();
    manager.InstallService(path);
    EXPECT_FALSE(manager.IsServiceInstalled()) << path;
    EXPECT_EQ(messages_, std::vector<std::string>{"Couldn't create service"}) << path;
  }
}

TEST_F(ServiceManagerTest, BlankInPathStaysOneQuotedProgramName) {
  // UnitFileText is static, so the text is checked without writing a file; the quotes keep the
  // blank from splitting the path into a program and an argument.
  EXPECT_NE(ServiceManager::UnitFileText("/opt/my programs/VantuService")
                .find("ExecStart=\"/opt/my programs/VantuService\"\n"),
            std::string::npos);
}

TEST_F(ServiceManagerTest, RedirectedUnitFolderNeverRunsSystemctl) {
  ::setenv("VANTU_UNIT_DIR", dir_.c_str(), 1);
  // The variable is set only around FromEnvironment and removed at once, so no other test sees it.
  ServiceManager manager = ServiceManager::FromEnvironment();
  ::unsetenv("VANTU_UNIT_DIR");
  EXPECT_EQ(manager.unitDir(), dir_);
  // With the unit folder redirected, starting and stopping both report false.
  EXPECT_FALSE(manager.StartService());
  EXPECT_FALSE(manager.StopService());
}

TEST_F(ServiceManagerTest, UnitGivesTheServiceItsFoldersAndASandbox) {
  const std::string text = ServiceManager::UnitFileText("/opt/vantu/VantuService");
  for (const char* line :
       {"StateDirectory=VantuService\n", "StateDirectoryMode=0700\n", "WorkingDirectory=/var/lib/VantuService\n",
        "LogsDirectory=VantuService\n", "NoNewPrivileges=yes\n", "PrivateTmp=yes\n", "ProtectSystem=strict\n",
        "ReadWritePaths=-/home\n", "ProtectKernelTunables=yes\n", "ProtectControlGroups=yes\n",
        "RestrictSUIDSGID=yes\n", "LockPersonality=yes\n", "RestrictRealtime=yes\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // They belong to the service section, between ExecStart and [Install].
  EXPECT_LT(text.find("ExecStart="), text.find("StateDirectory="));
  EXPECT_LT(text.find("RestrictRealtime="), text.find("[Install]"));
}

TEST_F(ServiceManagerTest, ProgramsOtherUsersCouldChangeAreRefused) {
  // Needs root to chown the folders; the second check skips when dir_ itself could be changed by
  // another user, since every case would then be refused at that level.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the program folders";
  if (!LevelOthersCanChange(dir_).empty()) GTEST_SKIP() << dir_ << " is not root's alone";
  auto folder = [](const std::string& path, mode_t mode, uid_t owner = 0) {
    // mkdir's mode is masked by the umask, so the exact mode, including the sticky and group bits,
    // is set afterwards with chmod.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    // The given owner becomes both user and group owner of the folder.
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
  };
  auto program = [](const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/true\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& base)> place;  // the program is base + "/bin/VantuService"
    const char* changeable;                               // below base; "" when installed
  } cases[] = {
      {"root's folder",
       [&](const std::string& base) {
         folder(base + "/bin", 0755);
         program(base + "/bin/VantuService", 0755);
       },
       ""},
      {"a folder writable by all",
       [&](const std::string& base) {
         folder(base + "/bin", 0777);
         program(base + "/bin/VantuService", 0755);
       },
       "/bin"},
      {"a folder writable by the group",
       [&](const std::string& base) {
         folder(base + "/bin", 0775);
         program(base + "/bin/VantuService", 0755);
       },
       "/bin"},
      {"a folder of another user",
       [&](const std::string& base) {
         folder(base + "/bin", 0755, 4321);
         program(base + "/bin/VantuService", 0755);
       },
       "/bin"},
      {"a folder above writable by all",
       [&](const std::string& base) {
         // Here base itself is opened to all, so the refusal is expected to name base.
         ASSERT_EQ(::chmod(base.c_str(), 0777), 0);
         folder(base + "/bin", 0755);
         program(base + "/bin/VantuService", 0755);
       },
       "/"},
      {"a program the group may write",
       [&](const std::string& base) {
         folder(base + "/bin", 0755);
         program(base + "/bin/VantuService", 0775);
       },
       "/bin/VantuService"},
      {"a program that is a link",
       [&](const std::string& base) {
         folder(base + "/bin", 0755);
         program(base + "/bin/real", 0755);
         // The program path is a symbolic link to a file beside it; the link path itself is
         // expected in the refusal.
         ASSERT_EQ(::symlink("real", (base + "/bin/VantuService").c_str()), 0);
       },
       "/bin/VantuService"},
      {"a sticky folder writable by all",
       [&](const std::string& base) {
         // With the sticky bit others may add entries but not remove or rename root's, so this
         // folder is expected to be accepted.
         folder(base + "/bin", 01777);
         program(base + "/bin/VantuService", 0755);
       },
       ""},
      {"a missing folder in a sticky folder anyone could create it in",
       [&](const std::string& base) { ASSERT_EQ(::chmod(base.c_str(), 01777), 0); }, "/"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own base, case0, case1 and so on, so folders made by earlier cases do not
    // affect it.
    const std::string base = dir_ + "/case" + std::to_string(n++);
    folder(base, 0755);
    c.place(base);
    messages_.clear();
    // A fresh manager per case, with its unit written into dir_ beside the case folders.
    ServiceManager manager = Manager(dir_);
    manager.InstallService(base + "/bin/VantuService");
    const bool refused = std::string(c.changeable) != "";
    // Installed exactly when the case expects no refusal.
    EXPECT_NE(manager.IsServiceInstalled(), refused);
    if (refused) {
      // For example the third case, a folder writable by the group at n = 2, expects dir_ +
      // "/case2/bin"; "/" stands for base itself.
      std::string level = c.changeable == std::string("/") ? base : base + c.changeable;
      EXPECT_EQ(messages_, std::vector<std::string>{"Couldn't create service: " + level +
                                                     " can be changed by users other than root"});
    } else {
      EXPECT_TRUE(messages_.empty());
    }
    // Removes the unit so the next case installs into an empty folder; a unit left in place would
    // stay untouched by the next install.
    manager.UninstallService();
  }
}

}  // namespace
}  // namespace vantu
