#pragma once

namespace vantu {

// Sets up glog for the host service: files "VantuService" + the library's
// date, time and process suffix in LogFolder() (host/shell/LogFolder.h) for
// all four severities, every line written at once, a new file after 10 MB;
// then logs "Init VantuService log".
//
// The folder is used only when PrepareLogFolder accepts it. Otherwise the
// line "VantuService: log folder <folder> refused (<reason>); logging to
// standard error only" goes to standard error, and so does every log line
// from then on; no log file is written.
//
// The folder is pruned of the service's old log files now and again while
// the service logs (KeepLogFolderPruned: a week, 100 MB).
//
// The library is initialised once per process; later calls only apply the
// settings again. Call from the main thread before other threads log.
void InitLogging();

}  // namespace vantu
