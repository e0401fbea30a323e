#pragma once

#include <string>

namespace vantu {

// The host service's log folder: the temporary folder ($TMPDIR, else /tmp)
// followed by "pelmo_logs/".
std::string LogFolder();

// Sets up glog for the host service: files "VantuService" + the library's
// date, time and process suffix in LogFolder() (created when missing) for all
// four severities, every line written at once, a new file after 10 MB; then
// logs "Init VantuService log". The library is initialised once per process;
// later calls only apply the settings again. Call from the main thread before
// other threads log.
void InitLogging();

}  // namespace vantu
