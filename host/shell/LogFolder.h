#pragma once

#include <ctime>
#include <string>

#include "platform/LogFolderCheck.h"

namespace vantu {

// The host service's log folder: where it is, whether it may be used, and
// how old files leave it.
//
// Under systemd the unit's LogsDirectory=VantuService makes systemd create
// /var/log/VantuService (root's, no one else may write there) and name it in
// $LOGS_DIRECTORY. In the foreground the folder is the temporary folder's
// "pelmo_logs/", a name any local user can take first in a shared /tmp; so a
// folder is used only when it is safe (PrepareLogFolder).

// $LOGS_DIRECTORY (its first entry, when absolute) + "/"; otherwise the
// temporary folder ($TMPDIR when absolute, else /tmp) + "pelmo_logs/".
std::string LogFolder();

// PrepareLogFolder (platform/LogFolderCheck.h) tells whether a folder may take
// the logs.

// How long log files are kept.
constexpr int kLogRetentionDays = 7;

// Removes the service's log files ("VantuService.*", regular files only) in
// `folder` last modified more than kLogRetentionDays before `now`, except
// the files of the running process (their names end in "." + its pid).
// Links and files of other names are left alone; failures are ignored.
void RemoveOldLogFiles(const std::string& folder, std::time_t now);

}  // namespace vantu
