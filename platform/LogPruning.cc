#include "platform/LogPruning.h"

#include <dirent.h>
#include <fcntl.h>
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace vantu {

namespace {

struct LogFile {
  std::string name;
  std::time_t modified;
  uint64_t size;
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Older first; the name orders files of the same second (the library puts
// the time of its start into every name).
bool Older(const LogFile& a, const LogFile& b) {
  return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
}

// The regular files "<base>.*" of the open folder.
std::vector<LogFile> ListLogFiles(int folderFd, DIR* dir, const std::string& base) {
  const std::string prefix = base + ".";
  std::vector<LogFile> files;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat info;
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    files.push_back(LogFile{name, info.st_mtime, static_cast<uint64_t>(info.st_size)});
  }
  return files;
}

// About what the library adds to a message in the file (severity, time,
// thread, source place).
constexpr size_t kLinePrefixBytes = 64;
// Logged bytes after which the folder is pruned again: one log file's worth
// (the programs start a new file after 10 MB).
constexpr uint64_t kPruneAfterBytes = 10ull << 20;
constexpr std::time_t kPrunePeriodSeconds = 60 * 60;

// The sink that prunes a log folder as lines are logged. Nothing here may
// log: it runs inside the library's logging of a line.
class LogPruner : public google::LogSink {
 public:
  void Point(const std::string& folder, const std::string& base) {
    std::lock_guard<std::mutex> lock(mutex_);
    folder_ = folder;
    base_ = base;
  }

  void PruneNow(std::time_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Prune(now);
  }

  using google::LogSink::send;
  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char*,
            size_t length) override {
    const uint64_t logged = logged_.fetch_add(length + kLinePrefixBytes) + length + kLinePrefixBytes;
    const std::time_t now = std::time(nullptr);
    if (logged < kPruneAfterBytes && now < nextDue_.load()) return;
    // Logging threads may arrive together: one prunes, the others go on.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) Prune(now);
  }

 private:
  // REQUIRES: mutex_ held.
  void Prune(std::time_t now) {
    logged_ = 0;
    nextDue_ = now + kPrunePeriodSeconds;
    if (!folder_.empty()) PruneLogFiles(folder_, base_, now);
  }

  std::mutex mutex_;
  std::string folder_;  // guarded by mutex_
  std::string base_;    // guarded by mutex_
  std::atomic<uint64_t> logged_{0};
  std::atomic<std::time_t> nextDue_{0};
};

}  // namespace

void PruneLogFiles(const std::string& folder, const std::string& base, std::time_t now) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<LogFile> files = ListLogFiles(fd, dir, base);
  std::sort(files.begin(), files.end(), Older);

  // The file being written: the running process's newest.
  const std::string ownSuffix = "." + std::to_string(::getpid());
  const auto current = std::find_if(files.rbegin(), files.rend(),
                                    [&](const LogFile& file) { return EndsWith(file.name, ownSuffix); });
  const std::string currentName = current != files.rend() ? current->name : std::string();

  const std::time_t oldest = now - static_cast<std::time_t>(kLogRetentionDays) * 24 * 60 * 60;
  uint64_t total = 0;
  for (const LogFile& file : files) total += file.size;
  for (const LogFile& file : files) {
    if (file.name == currentName) continue;
    if (file.modified >= oldest && total <= kLogFolderMaxBytes) continue;
    if (::unlinkat(fd, file.name.c_str(), 0) == 0) total -= file.size;
  }
  ::closedir(dir);  // closes fd too
}

void KeepLogFolderPruned(const std::string& folder, const std::string& base) {
  // Made once and never deleted, since the library may call it until the
  // process ends; the pointer keeps it reachable after the library lets go
  // of it (volatile: an optimising build may not drop a store nobody reads).
  static LogPruner* volatile pruner = nullptr;
  static std::once_flag added;
  std::call_once(added, [] {
    pruner = new LogPruner;
    google::AddLogSink(pruner);
  });
  pruner->Point(folder, base);
  pruner->PruneNow(std::time(nullptr));
}

}  // namespace vantu
