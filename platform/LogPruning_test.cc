/*
 * Tests PruneLogFiles on folders of sparse files whose modification times are set relative to a
 * chosen now. It also tests KeepLogFolderPruned through the sink that real LOG lines drive. Fill
 * gives each case a folder of its own, and each scenario lists every file with whether it must
 * survive. A glog-style symbolic link is added to each folder to show that links stay.
 */
#include "platform/LogPruning.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/TestFolder.h"

namespace vantu {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kDay = 24 * 60 * 60;
constexpr uint64_t kMb = 1 << 20;

// One file of a scenario and what pruning must do to it: kept true means it still exists
// afterwards.
struct LogFileCase {
  std::string name;
  std::time_t age;  // seconds before "now"
  uint64_t size;    // bytes (sparse: nothing is written)
  bool kept;
};

class LogPruningTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }

  // A fresh folder holding `files`, each `age` old as of `now`.
  std::string Fill(const std::vector<LogFileCase>& files, std::time_t now) {
    // The counter gives every call its own folder, so files of one scenario never count toward
    // another's total.
    const std::string folder = temp_.path() + "/case" + std::to_string(cases_++) + "/";
    fs::create_directory(folder);
    for (const LogFileCase& file : files) {
      const std::string path = folder + file.name;
      { std::ofstream(path) << ""; }
      // truncate grows the empty file to its size without writing, so scenarios of 120 MB cost no
      // disk space.
      EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(file.size)), 0);
      struct timespec times[2] = {{now - file.age, 0}, {now - file.age, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    return folder;
  }

  TestFolder temp_{"logprune"};
  int cases_ = 0;
};

TEST_F(LogPruningTest, OldFilesGoThenTheOldestWhileOverTheLimit) {
  // A fixed now: PruneLogFiles takes the time as a parameter, so ages are exact and do not depend
  // on the clock.
  const std::time_t now = 1700000000;
  const std::string own = "." + std::to_string(::getpid());
  struct Scenario {
    const char* name;
    std::vector<LogFileCase> files;
  } scenarios[] = {
      {"older than a week",
       {
           {"VantuService.host.root.log.INFO.20231101-101010.1", 8 * kDay, 10, false},
           {"VantuService.host.root.log.ERROR.20231101-101010.1", 7 * kDay + 1, 10, false},
           {"VantuService.host.root.log.INFO.20231108-101010.2", 6 * kDay, 10, true},
           {"VantuService.host.root.log.INFO.20231101-101010" + own, 30 * kDay, 10, true},  // being written
           {"Other.host.root.log.INFO.20231101-101010.1", 30 * kDay, 10, true},
       }},
      {"over 100 MB: the oldest go until the rest fits",
       {
           {"VantuService.a.log.INFO.20231110-000000.7", 4 * kDay, 40 * kMb, false},
           {"VantuService.a.log.INFO.20231111-000000.7", 3 * kDay, 40 * kMb, false},
           {"VantuService.a.log.INFO.20231112-000000.8", 2 * kDay, 40 * kMb, true},
           {"VantuService.a.log.INFO.20231113-000000.9", 1 * kDay, 40 * kMb, true},
           {"Other.a.log.INFO.20231101-000000.9", 5 * kDay, 90 * kMb, true},  // not this program's
       }},
      {"the running process's earlier files count like any other",
       {
           {"VantuService.a.log.INFO.20231112-000000" + own, 2 * kDay, 60 * kMb, false},
           {"VantuService.a.log.INFO.20231113-000000.5", 1 * kDay, 50 * kMb, true},
           {"VantuService.a.log.INFO.20231114-000000" + own, 0, 50 * kMb, true},
       }},
      {"the file being written stays even alone over the limit",
       {
           {"VantuService.a.log.INFO.20231112-000000.5", 1 * kDay, 10, false},
           {"VantuService.a.log.INFO.20231114-000000" + own, 0, 120 * kMb, true},
       }},
      {"exactly at the limit nothing goes",
       {
           {"VantuService.a.log.INFO.20231112-000000.5", 2 * kDay, 60 * kMb, true},
           {"VantuService.a.log.INFO.20231113-000000.5", 1 * kDay, 40 * kMb, true},
       }},
  };
  // The expected outcomes, traced. Four 40 MB files make 160 MB, so the oldest goes (120 MB left),
  // then the next (80 MB), while the 90 MB Other file is not counted. In 60+50+50 MB the older own
  // file goes, which leaves exactly 100 MB, and that is allowed. A file 7 days plus one second old
  // is past the cutoff of now minus 7 days.
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    const std::string folder = Fill(s.files, now);
    // glog's link to the newest file is not a log file of its own.
    fs::create_symlink(s.files[0].name, folder + "VantuService.INFO");
    struct timespec old[2] = {{now - 30 * kDay, 0}, {now - 30 * kDay, 0}};
    // The link is made 30 days old, so age alone would remove it if it counted;
    // AT_SYMLINK_NOFOLLOW dates the link, not its target.
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "VantuService.INFO").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);

    PruneLogFiles(folder, "VantuService", now);
    for (const LogFileCase& file : s.files) EXPECT_EQ(fs::exists(folder + file.name), file.kept) << file.name;
    // The link matches the prefix "VantuService." but is not a regular file, so pruning skips it.
    EXPECT_TRUE(fs::is_symlink(folder + "VantuService.INFO"));
  }
}

// Lines logged while stderr goes nowhere (the library writes there before
// it is initialised).
void LogQuietly(size_t lines, const std::string& text) {
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  for (size_t i = 0; i < lines; ++i) LOG(INFO) << text;
  ::dup2(saved, STDERR_FILENO);
  ::close(null);
  ::close(saved);
}

TEST_F(LogPruningTest, HeavyLoggingPrunesAgainWithoutWaitingForTheHour) {
  const std::time_t now = std::time(nullptr);
  const std::string folder = Fill({{"pelmo.a.log.INFO.20231110-000000.7", 3 * kDay, 60 * kMb, false},
                                   {"pelmo.a.log.INFO.20231111-000000.7", 2 * kDay, 30 * kMb, true},
                                   {"pelmo.a.log.INFO.20231112-000000.7", 1 * kDay, 30 * kMb, true}},
                                  now);
  // The first call prunes at once: 60+30+30 = 120 MB is over the limit, so the oldest 60 MB file
  // goes, leaving 60 MB.
  KeepLogFolderPruned(folder, "pelmo");
  EXPECT_FALSE(fs::exists(folder + "pelmo.a.log.INFO.20231110-000000.7")) << "pruned at once";

  // Another 60 MB appear (as a flood of lines would make them); a small
  // amount of logging does not prune yet, a file's worth does.
  const std::string added = folder + "pelmo.a.log.INFO.20231113-000000.7";
  { std::ofstream(added) << ""; }
  ASSERT_EQ(::truncate(added.c_str(), static_cast<off_t>(60 * kMb)), 0);
  const std::string line(16 * 1024, 'x');  // the library cuts longer ones
  // Ten lines count about 10 × (16384 + 64) = 164,480 bytes, far below 10 MB, and the hourly time
  // is not due, so the 120 MB now present stays.
  LogQuietly(10, line);
  EXPECT_TRUE(fs::exists(folder + "pelmo.a.log.INFO.20231111-000000.7"));
  // About 638 lines in all pass 10,485,760 counted bytes, so the sink prunes during this batch.
  // The oldest remaining 30 MB file goes, and the 90 MB left is within the limit.
  LogQuietly(10 * 64, line);
  EXPECT_FALSE(fs::exists(folder + "pelmo.a.log.INFO.20231111-000000.7"));
  EXPECT_TRUE(fs::exists(folder + "pelmo.a.log.INFO.20231112-000000.7"));
  EXPECT_TRUE(fs::exists(added));
}

}  // namespace
}  // namespace vantu
