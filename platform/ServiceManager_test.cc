#include "platform/ServiceManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/TestFolder.h"

namespace vantu {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
  }
  ServiceManager Manager(const std::string& dir) {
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
  EXPECT_TRUE(messages_.empty());
  std::string text = ReadFile(dir_ + "/VantuService.service");
  for (const char* line :
       {"Description=Corvan房产主机服务(VantuService) Corvan房产主机服务，为各种终端提供信息服务。\n",
        "Type=notify\n", "ExecStart=\"/opt/vantu/VantuService\"\n", "WantedBy=multi-user.target\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(ServiceManagerTest, InstallingTwiceLeavesFirstInstallationUntouched) {
  ServiceManager manager = Manager(dir_);
  manager.InstallService("/first/VantuService");
  std::string first = ReadFile(manager.UnitFilePath());
  manager.InstallService("/second/VantuService");
  EXPECT_EQ(ReadFile(manager.UnitFilePath()), first);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ServiceManagerTest, UninstallRemovesUnitAndIgnoresMissingOne) {
  ServiceManager manager = Manager(dir_);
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
  EXPECT_EQ(messages_, std::vector<std::string>{"Couldn't open service manager"});
}

TEST_F(ServiceManagerTest, PathsUnfitForUnitFileAreRefused) {
  ServiceManager manager = Manager(dir_);
  for (const char* path : {"relative/VantuService", "/opt/x\nExecStartPre=/bin/evil", "/opt/%h/VantuService",
                           "/opt/$HOME/VantuService", "/opt/a\"b/VantuService", ""}) {
    messages_.clear();
    manager.InstallService(path);
    EXPECT_FALSE(manager.IsServiceInstalled()) << path;
    EXPECT_EQ(messages_, std::vector<std::string>{"Couldn't create service"}) << path;
  }
}

TEST_F(ServiceManagerTest, BlankInPathStaysOneQuotedProgramName) {
  EXPECT_NE(ServiceManager::UnitFileText("/opt/my programs/VantuService")
                .find("ExecStart=\"/opt/my programs/VantuService\"\n"),
            std::string::npos);
}

TEST_F(ServiceManagerTest, RedirectedUnitFolderNeverRunsSystemctl) {
  ::setenv("VANTU_UNIT_DIR", dir_.c_str(), 1);
  ServiceManager manager = ServiceManager::FromEnvironment();
  ::unsetenv("VANTU_UNIT_DIR");
  EXPECT_EQ(manager.unitDir(), dir_);
  EXPECT_FALSE(manager.StartService());
  EXPECT_FALSE(manager.StopService());
}

}  // namespace
}  // namespace vantu
