#include "host/shell/InitLogging.h"

#include <glog/logging.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

#include "host/shell/LogFolder.h"

namespace vantu {

namespace {

// Removes old log files once an hour, on the thread of the first line logged
// after the hour is up; a service that runs for weeks keeps only a week.
class LogCleaner : public google::LogSink {
 public:
  static constexpr std::time_t kPeriodSeconds = 60 * 60;

  explicit LogCleaner(std::string folder) : folder_(std::move(folder)) {}

  using google::LogSink::send;
  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char*,
            size_t) override {
    // Logging threads may arrive together; the one that moves the due time
    // on does the work. Nothing here may log.
    const std::time_t now = std::time(nullptr);
    std::time_t due = nextCleanup_.load();
    if (now < due || !nextCleanup_.compare_exchange_strong(due, now + kPeriodSeconds)) return;
    RemoveOldLogFiles(folder_, now);
  }

 private:
  const std::string folder_;
  std::atomic<std::time_t> nextCleanup_{0};
};

// Log files go to `folder`, with their cleanup; once per process.
void LogToFolder(const std::string& folder) {
  FLAGS_log_dir = folder;
  // Every severity shares the base name; the library names its files by
  // base, date and process, so one file takes the lines of all four (the
  // INFO file receives every line anyway), and no second file of the same
  // name is ever tried (which the library could not create).
  const std::string base = folder + "VantuService";
  google::SetLogDestination(google::GLOG_INFO, base.c_str());
  for (google::LogSeverity severity : {google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL}) {
    google::SetLogDestination(severity, "");
  }
  // Made once and never deleted, since glog may call it until the process
  // ends; the pointer keeps it reachable after glog lets go of it (volatile:
  // an optimising build may not drop a store nobody reads).
  static LogCleaner* volatile cleaner = nullptr;
  if (cleaner == nullptr) {
    cleaner = new LogCleaner(folder);
    google::AddLogSink(cleaner);
  }
}

}  // namespace

void InitLogging() {
  const std::string folder = LogFolder();
  std::string refusal;
  const bool toFiles = PrepareLogFolder(folder, &refusal);
  if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging("VantuService");
  if (toFiles) {
    LogToFolder(folder);
  } else {
    std::fprintf(stderr, "VantuService: log folder %s refused (%s); logging to standard error only\n",
                 folder.c_str(), refusal.c_str());
    FLAGS_logtostderr = true;
  }
  FLAGS_logbufsecs = 0;
  FLAGS_max_log_size = 10;
  FLAGS_logfile_mode = 0600;  // user names and whatever the user interface logs: the owner's alone
  LOG(INFO) << "Init VantuService log";
}

}  // namespace vantu
