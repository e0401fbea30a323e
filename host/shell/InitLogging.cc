#include "host/shell/InitLogging.h"

#include <glog/logging.h>

#include <cstdio>
#include <string>

#include "host/shell/LogFolder.h"
#include "platform/LogPruning.h"

namespace vantu {

namespace {

// Log files go to `folder`, which is kept pruned.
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
  KeepLogFolderPruned(folder, "VantuService");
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
