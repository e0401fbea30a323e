#pragma once

#include <string>

#include "platform/LogFolderCheck.h"

namespace vantu {

// The host service's log folder: where it is and whether it may be used.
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

// How the folder is kept from growing: platform/LogPruning.h.

}  // namespace vantu
