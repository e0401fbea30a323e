/*
 * Checks the status file from both sides: which files the reader counts as a recorded
 * registration, and how root writes the file into a folder owned by another user. Each reader case
 * clears service.json, places one kind of file and expects one answer. The writer test first
 * plants a link to a root-owned file where the status file goes, then checks that the link was
 * replaced and its target left untouched.
 */
#include "host/unit/ServiceStatusFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/UserFolders.h"
#include "testing/ChildProcessFiles.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

// The stream is a temporary, so it is flushed and closed at the end of the statement, before any
// reader looks at the file.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class ServiceStatusFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    // Ends with a slash so that file names can be appended directly.
    folder_ = temp_.path() + "/";
  }

  TestFolder temp_{"status"};
  std::string folder_;
};

TEST_F(ServiceStatusFileTest, OnlyASmallRegularFileSayingSoCounts) {
  const std::string path = folder_ + "service.json";
  const std::string elsewhere = folder_ + "elsewhere.json";
  WriteText(elsewhere, "{\"status\": true}");
  struct Case {
    const char* what;
    std::function<void()> place;
    bool status;
  } cases[] = {
      {"true", [&] { WriteText(path, "{\"status\": true}"); }, true},
      {"a non-zero number", [&] { WriteText(path, "{\"status\": 2}"); }, true},
      {"false", [&] { WriteText(path, "{\"status\": false}"); }, false},
      {"a text", [&] { WriteText(path, "{\"status\": \"true\"}"); }, false},
      {"not JSON", [&] { WriteText(path, "status: true"); }, false},
      {"nested deeper than the JSON library's limit",
       [&] { WriteText(path, "{\"status\": true, \"x\": " + std::string(1500, '[') + std::string(1500, ']') + "}"); },
       false},
      {"larger than 4096 bytes", [&] { WriteText(path, "{\"status\": true}" + std::string(4096, ' ')); }, false},
      {"a link to a file saying true", [&] { std::filesystem::create_symlink(elsewhere, path); }, false},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
      {"missing", [] {}, false},
  };
  // Opened once for all cases: files replaced inside the folder are still seen through its
  // descriptor.
  OwnedFolder folder = OwnedFolder::Open(folder_, false);
  ASSERT_TRUE(folder.IsOpen());
  for (const Case& c : cases) {
    // Clears what the previous case left, including a link or a FIFO, so each case starts from a
    // missing file; the "missing" case relies on this.
    std::filesystem::remove(path);
    c.place();
    EXPECT_EQ(ReadServiceStatus(folder), c.status) << c.what;
  }
}

TEST_F(ServiceStatusFileTest, WrittenForTheFoldersUserWithoutFollowingALink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
  const uid_t user = 4321;
  const std::string bait = folder_ + "root-file";
  WriteText(bait, "root's own\n");
  ASSERT_EQ(::chmod(bait.c_str(), 0644), 0);
  const std::string home = folder_ + "home";
  // The home belongs to user 4321 alone, so root can only work in it as the folder's user.
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::chown(home.c_str(), user, user), 0);
  UserAccount account;
  account.uid = user;
  account.gid = user;
  account.home = home;
  OwnedFolder folder;
  {
    // The data folder is opened while acting for the account; the scope ends before anything is
    // written.
    ActingUserScope acting(account);
    folder = OwnedFolder::Open(home + "/.local/share/pelmo", true);
  }
  ASSERT_TRUE(folder.IsOpen());
  const std::string path = home + "/.local/share/pelmo/service.json";
  std::filesystem::create_symlink(bait, path);
  // Written on a thread that acts for nobody, as the service's timers do.
  bool written = false;
  // Joined before any check, so `written` is read only after the thread has set it.
  std::thread([&] { written = WriteServiceStatus(folder, true); }).join();
  ASSERT_TRUE(written);
  EXPECT_TRUE(ReadServiceStatus(folder));
  struct stat info;
  // lstat looks at the path itself: a link still in place would fail the regular-file check.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_uid, user);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The bait keeps root as owner, mode 0644 and its text.
  ASSERT_EQ(::stat(bait.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(ReadFileText(bait), "root's own\n");
}

}  // namespace
}  // namespace vantu
