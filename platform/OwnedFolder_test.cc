/*
 * Tests OwnedFolder as root, acting for made-up numeric user ids. SetUp makes a temporary tree
 * with "home", owned by kUser, and a root-owned "system" folder holding a bait file. Each test
 * prepares a path the user controls, with links, foreign owners, hard links, FIFOs or a folder
 * swapped after opening, then checks what OwnedFolder refused. Bait::ExpectUntouched confirms that
 * no write, chmod or chown reached the root file.
 */
#include "platform/OwnedFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>

#include "platform/File.h"
#include "platform/UserFolders.h"
#include "testing/TestAccount.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

namespace fs = std::filesystem;

// Bare numeric ids, used directly in chown and as the acting user's ids.
constexpr uid_t kUser = 4321;   // the user the tests act for
constexpr uid_t kOther = 4322;  // someone else

// lstat, so a link is reported as the link; on failure the test fails and a zeroed struct comes
// back.
struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::string Content(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(ReadRegularFile(path, 1 << 20, &bytes)) << path;
  return bytes;
}

// A root-owned file a user would like the service to touch, and what it was.
struct Bait {
  std::string path;
  mode_t mode;
  std::string content;

  // Checks owner, all mode bits including setuid, setgid and sticky (07777), and content against
  // the values recorded in SetUp.
  void ExpectUntouched() const {
    struct stat info = StatOf(path);
    EXPECT_EQ(info.st_uid, 0u) << path;
    EXPECT_EQ(info.st_mode & 07777, mode) << path;
    EXPECT_EQ(Content(path), content) << path;
  }
};

// Changing owners needs root; the tests act for a made-up user as the host
// service acts for the console user.
class OwnedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Chowning to kUser and kOther needs root, so without it every test skips.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    // Home belongs to kUser and so passes MayPass for the acting user; "system" stays root's.
    ASSERT_EQ(::mkdir((root_ + "/home").c_str(), 0755), 0);
    ASSERT_EQ(::chown((root_ + "/home").c_str(), kUser, kUser), 0);
    ASSERT_EQ(::mkdir((root_ + "/system").c_str(), 0755), 0);
    bait_ = {root_ + "/system/passwd", 0644, "root:x:0:0\n"};
    ASSERT_TRUE(CreateNewFile(bait_.path, bait_.content, bait_.mode));
    // The mode is set explicitly, so ExpectUntouched compares against a known 0644.
    ASSERT_EQ(::chmod(bait_.path.c_str(), bait_.mode), 0);
  }

  std::string Home() const { return root_ + "/home"; }

  TestFolder temp_{"owned"};
  std::string root_;
  Bait bait_;
};

TEST_F(OwnedFolderTest, MissingLevelsAreMadePrivateForTheActingUser) {
  ActingUserScope acting(TestAccount(kUser, Home()));
  // The trailing slash adds no component; all three levels are missing and are made 0700 for
  // kUser, because a root process acts for another user.
  OwnedFolder folder = OwnedFolder::Open(Home() + "/.local/share/pelmo/", true);
  ASSERT_TRUE(folder.IsOpen()) << std::strerror(errno);
  for (const char* level : {"/.local", "/.local/share", "/.local/share/pelmo"}) {
    struct stat info = StatOf(Home() + level);
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << level;
    EXPECT_EQ(info.st_uid, kUser) << level;
    EXPECT_EQ(info.st_gid, kUser) << level;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << level;
  }
  EXPECT_EQ(StatOf(root_).st_uid, 0u);  // levels that existed keep their owner
  // Reopening without create succeeds, since each level made now belongs to kUser.
  EXPECT_TRUE(OwnedFolder::Open(Home() + "/.local/share/pelmo", false).IsOpen());
}

TEST_F(OwnedFolderTest, LevelsThatAreLinksOrForeignAreRefused) {
  // Every case gets a home of its own, prepared by the user.
  struct Case {
    const char* name;
    std::function<void(const std::string& home)> prepare;
    const char* open;  // below the home
    bool create;
    int error;
  };
  const std::string system = root_ + "/system";
  const Case cases[] = {
      {"share is a link to a root folder",
       [&](const std::string& home) {
         fs::create_directory(home + "/.local");
         // The share level is a link, so the no-follow open refuses it before anything is made in
         // "system".
         fs::create_directory_symlink(system, home + "/.local/share");
       },
       "/.local/share/pelmo", true, ENOTDIR},
      {"the folder itself is a link",
       [&](const std::string& home) {
         fs::create_directories(home + "/.local/share");
         fs::create_directory_symlink(system, home + "/.local/share/pelmo");
       },
       "/.local/share/pelmo", true, ENOTDIR},
      {"a level belongs to someone else",
       [&](const std::string& home) {
         fs::create_directory(home + "/.local");
         // A level owned by kOther is refused with EPERM even with create set.
         ASSERT_EQ(::chown((home + "/.local").c_str(), kOther, kOther), 0);
       },
       "/.local/share/pelmo", true, EPERM},
      {"a level is a file",
       [&](const std::string& home) { ASSERT_TRUE(CreateNewFile(home + "/.local", "", 0600)); },
       "/.local/share/pelmo", true, ENOTDIR},
      {"a level goes up", [](const std::string&) {}, "/../system", true, EINVAL},
      {"missing without create", [](const std::string&) {}, "/.local/share/pelmo", false, ENOENT},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string home = Home() + "/case" + std::to_string(n++);
    // Each case gets a fresh home owned by kUser, so no case's leftovers affect the next.
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
    c.prepare(home);
    ActingUserScope acting(TestAccount(kUser, home));
    // Cleared so that the errno checked below comes from this Open.
    errno = 0;
    OwnedFolder folder = OwnedFolder::Open(home + c.open, c.create);
    EXPECT_FALSE(folder.IsOpen()) << c.name;
    // O_NOFOLLOW|O_DIRECTORY reports a link as ENOTDIR or ELOOP.
    const bool linkError = c.error == ENOTDIR && errno == ELOOP;
    EXPECT_TRUE(errno == c.error || linkError) << c.name << ": " << std::strerror(errno);
    // A folder that failed to open refuses writes (EBADF), so no file can land anywhere through
    // it.
    EXPECT_FALSE(folder.ReplaceFile("service.json", "{}", 0600)) << c.name;
  }
  // Nothing was made or changed in the root folder the links pointed at.
  EXPECT_EQ(std::distance(fs::directory_iterator(system), fs::directory_iterator()), 1);
  EXPECT_EQ(StatOf(system).st_mode & 07777, 0755u);
  EXPECT_EQ(StatOf(system).st_uid, 0u);
  bait_.ExpectUntouched();
}

TEST_F(OwnedFolderTest, FilesThatAreLinksNeverReachTheirTargets) {
  ActingUserScope acting(TestAccount(kUser, Home()));
  OwnedFolder folder = OwnedFolder::Open(Home() + "/pelmo", true);
  ASSERT_TRUE(folder.IsOpen());
  const std::string pelmo = Home() + "/pelmo/";
  for (const char* name : {"service.json", "pelmo_offline.db", "config.json"}) {
    // All three names are links to the root bait file.
    fs::create_symlink(bait_.path, pelmo + name);
  }
  std::string bytes;
  EXPECT_FALSE(folder.ReadFile("config.json", 1 << 20, &bytes));
  EXPECT_FALSE(folder.GiveFile("pelmo_offline.db", 0600));
  // The link itself is replaced by a new file; the bait behind it is left as it was.
  ASSERT_TRUE(folder.ReplaceFile("service.json", "{\"status\": true}\n", 0600));
  bait_.ExpectUntouched();
  // The link was replaced by a file of the user's own.
  struct stat info = StatOf(pelmo + "service.json");
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_uid, kUser);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Content(pelmo + "service.json"), "{\"status\": true}\n");
}

TEST_F(OwnedFolderTest, GiveFileChangesOnlyASingleRegularFileOfRootOrTheUser) {
  ActingUserScope acting(TestAccount(kUser, Home()));
  OwnedFolder folder = OwnedFolder::Open(Home() + "/pelmo", true);
  ASSERT_TRUE(folder.IsOpen());
  const std::string pelmo = Home() + "/pelmo/";
  ASSERT_TRUE(CreateNewFile(pelmo + "own.db", "db", 0644));
  // A hard link to the bait: a regular root file, but with two names, so GiveFile must refuse it.
  ASSERT_EQ(::link(bait_.path.c_str(), (pelmo + "second-name.db").c_str()), 0);
  // A FIFO; GiveFile opens it with O_NONBLOCK, so the open returns without waiting for a writer,
  // and the file is then refused as not regular.
  ASSERT_EQ(::mkfifo((pelmo + "fifo.db").c_str(), 0644), 0);
  ASSERT_TRUE(CreateNewFile(pelmo + "foreign.db", "db", 0644));
  ASSERT_EQ(::chown((pelmo + "foreign.db").c_str(), kOther, kOther), 0);
  struct Case {
    const char* name;
    bool given;
  } cases[] = {{"own.db", true}, {"second-name.db", false}, {"fifo.db", false},
               {"foreign.db", false}, {"absent.db", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(folder.GiveFile(c.name, 0600), c.given) << c.name;
  }
  struct stat own = StatOf(pelmo + "own.db");
  EXPECT_EQ(own.st_uid, kUser);
  EXPECT_EQ(own.st_mode & 0777, 0600u);
  // The FIFO keeps 0644, so the refusal changed nothing.
  EXPECT_EQ(StatOf(pelmo + "fifo.db").st_mode & 0777, 0644u);
  EXPECT_EQ(StatOf(pelmo + "foreign.db").st_uid, kOther);
  bait_.ExpectUntouched();
}

TEST_F(OwnedFolderTest, AFolderSwappedForALinkAfterOpeningIsNotFollowed) {
  ActingUserScope acting(TestAccount(kUser, Home()));
  OwnedFolder folder = OwnedFolder::Open(Home() + "/pelmo", true);
  ASSERT_TRUE(folder.IsOpen());
  // The user moves the folder away and puts a link to a root folder in its place.
  ASSERT_EQ(::rename((Home() + "/pelmo").c_str(), (Home() + "/moved").c_str()), 0);
  fs::create_directory_symlink(root_ + "/system", Home() + "/pelmo");
  // The write and the chmod go through the descriptor into "moved", never through the new link
  // into "system".
  ASSERT_TRUE(folder.ReplaceFile("service.json", "{}", 0600));
  ASSERT_TRUE(folder.SetMode(0700));
  EXPECT_TRUE(fs::exists(Home() + "/moved/service.json"));
  EXPECT_FALSE(fs::exists(root_ + "/system/service.json"));
  EXPECT_EQ(StatOf(root_ + "/system").st_mode & 07777, 0755u);
}

TEST_F(OwnedFolderTest, ReadFileTakesOnlyBoundedRegularFiles) {
  // No acting user here: the process is root, and "system" is root's, so it opens.
  OwnedFolder folder = OwnedFolder::Open(root_ + "/system", false);
  ASSERT_TRUE(folder.IsOpen());
  ASSERT_EQ(::mkfifo((root_ + "/system/fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    size_t limit;
    bool read;
  } cases[] = {{"passwd", 100, true}, {"passwd", 4, false}, {"fifo", 100, false}, {"absent", 100, false}};
  for (const Case& c : cases) {
    // Starting from "stale" shows that every failure clears `bytes`.
    std::string bytes = "stale";
    EXPECT_EQ(folder.ReadFile(c.name, c.limit, &bytes), c.read) << c.name << " " << c.limit;
    EXPECT_EQ(bytes, c.read ? bait_.content : "") << c.name;
  }
}

TEST_F(OwnedFolderTest, WithoutAnActingUserFilesStayTheProcesssOwn) {
  const std::string before = fs::current_path().string();
  // "" opens the working directory, so it is set to root_ for the Open and restored right after;
  // the descriptor keeps naming root_.
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  OwnedFolder workingDirectory = OwnedFolder::Open("", false);
  ASSERT_EQ(::chdir(before.c_str()), 0);
  ASSERT_TRUE(workingDirectory.IsOpen());
  ASSERT_TRUE(workingDirectory.ReplaceFile("service.json", "{}", 0600));
  // Without an acting user, the new file stays the process's own (root).
  EXPECT_EQ(StatOf(root_ + "/service.json").st_uid, 0u);
  // A folder of the user is someone else's to the process itself.
  EXPECT_FALSE(OwnedFolder::Open(Home(), false).IsOpen());
  EXPECT_EQ(errno, EPERM);
}

}  // namespace
}  // namespace vantu
