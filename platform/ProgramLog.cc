#include "platform/ProgramLog.h"

#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>

#include "platform/LogPruning.h"

namespace vantu {

namespace {

void LogToFolder(const ProgramLog& log) {
  FLAGS_log_dir = log.folder;
  // Every severity shares the base name; the library names its files by
  // base, date and process, so one file takes the lines of all four (the
  // INFO file receives every line anyway), and no second file of the same
  // name is ever tried (which the library could not create).
  const std::string base = log.folder + log.name;
  google::SetLogDestination(google::GLOG_INFO, base.c_str());
  for (google::LogSeverity severity : {google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL}) {
    google::SetLogDestination(severity, "");
  }
  KeepLogFolderPruned(log.folder, log.name);
}

}  // namespace

bool RunBySystemd() { return std::getenv("INVOCATION_ID") != nullptr || std::getenv("JOURNAL_STREAM") != nullptr; }

void StartLogging(const ProgramLog& log) {
  if (!google::IsGoogleLoggingInitialized()) {
    // The library keeps the name's pointer for the rest of the process.
    static const std::string* const name = new std::string(log.name);
    google::InitGoogleLogging(name->c_str());
  }
  if (log.folder.empty()) {
    std::fprintf(stderr, "%s\n", log.noFolderLine.c_str());
    FLAGS_logtostderr = true;
  } else {
    LogToFolder(log);
  }
  FLAGS_stderrthreshold = log.service && RunBySystemd() ? google::GLOG_WARNING : google::GLOG_ERROR;
  FLAGS_logbufsecs = 0;
  FLAGS_max_log_size = 10;
  FLAGS_logfile_mode = 0600;  // user names and whatever else is logged: the owner's alone
  LOG(INFO) << log.firstLine;
}

}  // namespace vantu
