#include "host/shell/InitLogging.h"

#include <glog/logging.h>
#include <sys/stat.h>

#include <cstdlib>

namespace vantu {

std::string LogFolder() {
  const char* temp = std::getenv("TMPDIR");
  std::string folder = (temp != nullptr && *temp != '\0') ? temp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder + "pelmo_logs/";
}

void InitLogging() {
  std::string folder = LogFolder();
  ::mkdir(folder.c_str(), 0755);  // an existing folder is fine
  if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging("VantuService");
  FLAGS_log_dir = folder;
  std::string base = folder + "VantuService";
  for (google::LogSeverity severity : {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR,
                                       google::GLOG_FATAL}) {
    google::SetLogDestination(severity, base.c_str());
  }
  FLAGS_logbufsecs = 0;
  FLAGS_max_log_size = 10;
  LOG(INFO) << "Init VantuService log";
}

}  // namespace vantu
