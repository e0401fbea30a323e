#include "platform/File.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/TestFolder.h"

// The two calls that decide what a crash leaves of a replaced file, recorded
// for the thread that asks: each fsync as "fsync <inode synced>", each
// rename as "rename <inode moved>". Every call goes on to the C library.
namespace {
thread_local std::vector<std::string>* recordedCalls = nullptr;

std::string InodeText(const struct stat& status) { return std::to_string(status.st_ino); }
}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  struct stat status;
  if (recordedCalls != nullptr && fstat(fd, &status) == 0) recordedCalls->push_back("fsync " + InodeText(status));
  return next(fd);
}

extern "C" int renameat(int oldFolder, const char* oldName, int newFolder, const char* newName) noexcept {
  static const auto next = reinterpret_cast<int (*)(int, const char*, int, const char*)>(dlsym(RTLD_NEXT, "renameat"));
  struct stat status;
  if (recordedCalls != nullptr && fstatat(oldFolder, oldName, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    recordedCalls->push_back("rename " + InodeText(status));
  }
  return next(oldFolder, oldName, newFolder, newName);
}

namespace vantu {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path() + "/";
  }

  std::string Read(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(ReadRegularFile(path, 1 << 20, &bytes)) << path;
    return bytes;
  }
  size_t EntryCount() {
    size_t count = 0;
    for (auto& entry : std::filesystem::directory_iterator(root_)) {
      (void)entry;
      ++count;
    }
    return count;
  }

  TestFolder temp_{"file"};
  std::string root_;
};

TEST_F(FileTest, WriteAllDeliversEveryByteThroughShortWrites) {
  // A pipe takes at most its buffer per write: 4 MB arrive only in pieces.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes(4 << 20, 'v');
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  EXPECT_TRUE(WriteAll(fds[1], bytes));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, bytes);
}

TEST_F(FileTest, WriteAllReportsAFailedWrite) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(WriteAll(fds[1], std::string(10, 'x')));
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

TEST_F(FileTest, ReplaceFileSwapsContentAndModeAndLeavesNoTemporary) {
  const std::string path = root_ + "status.json";
  ASSERT_TRUE(CreateNewFile(path, "old", 0644));
  ASSERT_TRUE(ReplaceFile(path, "new content", 0600));
  EXPECT_EQ(Read(path), "new content");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(EntryCount(), 1u);
}

// The new file's bytes are on the disk before its name is: a crash right
// after the rename cannot leave an empty or partial file under the name.
// The folder is synced after it, so that the rename itself lasts.
TEST_F(FileTest, ReplaceFileSyncsTheNewFileBeforeTheRenameAndTheFolderAfter) {
  const std::string path = root_ + "settings.json";
  ASSERT_TRUE(ReplaceFile(path, "old", 0600));
  std::vector<std::string> calls;
  recordedCalls = &calls;
  const bool replaced = ReplaceFile(path, "new", 0600);
  recordedCalls = nullptr;
  ASSERT_TRUE(replaced);
  struct stat file;
  struct stat folder;
  ASSERT_EQ(0, ::stat(path.c_str(), &file));
  ASSERT_EQ(0, ::stat(root_.c_str(), &folder));
  const std::vector<std::string> expected = {"fsync " + InodeText(file), "rename " + InodeText(file),
                                             "fsync " + InodeText(folder)};
  EXPECT_EQ(expected, calls);
}

TEST_F(FileTest, ReplaceFileReplacesALinkInsteadOfItsTarget) {
  const std::string target = root_ + "target";
  const std::string link = root_ + "link";
  ASSERT_TRUE(CreateNewFile(target, "untouched", 0600));
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(ReplaceFile(link, "written", 0600));
  EXPECT_EQ(Read(target), "untouched");
  EXPECT_EQ(Read(link), "written");  // now a regular file
}

TEST_F(FileTest, FailedReplaceKeepsTheOldFile) {
  // The rename fails because a folder stands at the path: the old state stays
  // and no temporary file is left behind.
  const std::string path = root_ + "folder";
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_FALSE(ReplaceFile(path, "x", 0600));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(EntryCount(), 1u);
  EXPECT_FALSE(ReplaceFile(root_ + "missing/file", "x", 0600));
}

TEST_F(FileTest, ReplacementInPiecesShowsTheOldFileUntilCommitted) {
  const std::string path = root_ + "pelmo_offline.db";
  ASSERT_TRUE(CreateNewFile(path, "old", 0644));
  enum class Ending { kCommit, kAbandon, kDestroy };
  for (Ending ending : {Ending::kCommit, Ending::kAbandon, Ending::kDestroy}) {
    SCOPED_TRACE(static_cast<int>(ending));
    const std::string before = Read(path);
    {
      FileReplacement replacement;
      ASSERT_TRUE(replacement.Begin(path, 0600));
      EXPECT_TRUE(replacement.active());
      ASSERT_TRUE(replacement.Append("new ", 4));
      ASSERT_TRUE(replacement.Append("content", 7));
      // The pieces so far are in the temporary file beside it; the name
      // still gives the old file.
      EXPECT_EQ(Read(path), before);
      EXPECT_EQ(EntryCount(), 2u);
      if (ending == Ending::kCommit) EXPECT_TRUE(replacement.Commit());
      if (ending == Ending::kAbandon) replacement.Abandon();
      if (ending != Ending::kDestroy) {
        EXPECT_FALSE(replacement.active());
        EXPECT_FALSE(replacement.Append("x", 1));
        EXPECT_FALSE(replacement.Commit());
      }
    }
    EXPECT_EQ(Read(path), ending == Ending::kCommit ? "new content" : before);
    EXPECT_EQ(EntryCount(), 1u);
  }
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A folder that is not there: nothing begins.
  FileReplacement nowhere;
  EXPECT_FALSE(nowhere.Begin(root_ + "missing/file", 0600));
  EXPECT_FALSE(nowhere.active());
}

TEST_F(FileTest, CreateNewFileNeverReplacesOrFollows) {
  const std::string path = root_ + "unit";
  ASSERT_TRUE(CreateNewFile(path, "first", 0644));
  EXPECT_FALSE(CreateNewFile(path, "second", 0644));
  EXPECT_EQ(Read(path), "first");
  const std::string dangling = root_ + "dangling";
  ASSERT_EQ(::symlink((root_ + "elsewhere").c_str(), dangling.c_str()), 0);
  EXPECT_FALSE(CreateNewFile(dangling, "x", 0644));
  EXPECT_FALSE(std::filesystem::exists(root_ + "elsewhere"));
}

TEST_F(FileTest, ReadRegularFileRefusesWhatIsNotASmallRegularFile) {
  const std::string file = root_ + "file";
  ASSERT_TRUE(CreateNewFile(file, "12345", 0600));
  ASSERT_EQ(::symlink(file.c_str(), (root_ + "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((root_ + "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    size_t limit;
    bool ok;
  } cases[] = {
      {file, 5, true},             {file, 4, false},          {root_ + "link", 100, false},
      {root_ + "fifo", 100, false}, {root_, 100, false},       {root_ + "absent", 100, false},
  };
  for (const Case& c : cases) {
    std::string bytes = "stale";
    EXPECT_EQ(ReadRegularFile(c.path, c.limit, &bytes), c.ok) << c.path << " " << c.limit;
    EXPECT_EQ(bytes, c.ok ? "12345" : "") << c.path;
  }
}

TEST_F(FileTest, OpenNoFollowRefusesALink) {
  const std::string file = root_ + "file";
  ASSERT_TRUE(CreateNewFile(file, "x", 0600));
  ASSERT_EQ(::symlink(file.c_str(), (root_ + "link").c_str()), 0);
  int fd = OpenNoFollow(root_ + "link", O_RDONLY);
  EXPECT_LT(fd, 0);
  EXPECT_EQ(errno, ELOOP);
  fd = OpenNoFollow(file, O_RDONLY);
  EXPECT_GE(fd, 0);
  ::close(fd);
}

}  // namespace
}  // namespace vantu
