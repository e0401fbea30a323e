#pragma once

namespace vantu {

// Sets up the host service's log (platform/ProgramLog.h): files
// "VantuService" + the library's date, time and process suffix in
// LogFolder() (host/shell/LogFolder.h); then logs "Init VantuService log".
// Under systemd its warnings and errors also go to standard error, which the
// journal keeps.
//
// The folder is used only when PrepareLogFolder accepts it. Otherwise the
// line "VantuService: log folder <folder> refused (<reason>); logging to
// standard error only" goes to standard error, and so does every log line
// from then on; no log file is written.
//
// Call from the main thread before other threads log.
void InitLogging();

}  // namespace vantu
