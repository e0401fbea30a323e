#include "component/ComponentLog.h"

#include <glog/logging.h>
#include <unistd.h>

#include <cstdio>

#include "platform/LogFolderCheck.h"
#include "platform/LogPruning.h"
#include "platform/UserFolders.h"

namespace vantu {

std::string ComponentLogFolder(const std::string& tempFolder) {
  std::string refusal;
  const std::string shared = tempFolder + "pelmo_logs/";
  if (PrepareLogFolder(shared, &refusal)) return shared;
  const std::string own = tempFolder + "pelmo_logs-" + std::to_string(::geteuid()) + "/";
  if (PrepareLogFolder(own, &refusal)) return own;
  return std::string();
}

void InitComponentLogging() {
  const std::string folder = ComponentLogFolder(TempFolder());
  if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging("pelmo");
  if (folder.empty()) {
    std::fprintf(stderr, "pelmo: no log folder of this user under %s; logging to standard error only\n",
                 TempFolder().c_str());
    FLAGS_logtostderr = true;
  } else {
    FLAGS_log_dir = folder;
    // Every severity shares the base name "pelmo"; the library names its
    // files by base, date and process, so one file takes the lines of all
    // four (the INFO file receives every line anyway), and a second file of
    // the same name, which the library could not create, is never tried.
    const std::string base = folder + "pelmo";
    google::SetLogDestination(google::GLOG_INFO, base.c_str());
    for (google::LogSeverity severity : {google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL}) {
      google::SetLogDestination(severity, "");
    }
    KeepLogFolderPruned(folder, "pelmo");
  }
  FLAGS_logbufsecs = 0;
  FLAGS_max_log_size = 10;
  FLAGS_logfile_mode = 0600;  // user names and whatever the user interface logs: the owner's alone
  LOG(INFO) << "Int pelmo log";
}

void ShutdownComponentLogging() {
  if (google::IsGoogleLoggingInitialized()) google::ShutdownGoogleLogging();
}

}  // namespace vantu
