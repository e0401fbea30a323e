#pragma once

#include <ostream>
#include <string>

#include "host/shell/CommandLine.h"

namespace vantu {

// The host service program's commands for the office's administrator, run
// as root from a shell while the service runs or not:
//
//   VantuService /companykey KEY  sets the office's company key: writes the
//       program's config/cor.cfg as "CompanyID#" + KEY, whole or not at all.
//       The key is refused when it is empty, holds a control character (a
//       line break, a tab), begins or ends with a blank, is not UTF-8 text or
//       has characters the programs' code page (GBK) cannot hold. A running
//       service takes the new key at its next start.
//   VantuService /accounts  lists the accounts the host keeps for offline
//       logins: name, login ID, rows of the four lists, time of the last
//       download (local time). No password or hash is ever shown.
//   VantuService /forget NAME  removes the account NAME with its rows, in one
//       transaction. SQLite's locks order it with a running service, which
//       writes nothing more of that account.
//
// The database is the service's: in the state folder systemd gives it
// ($STATE_DIRECTORY, set for the unit), else in the one its unit names
// (/var/lib/VantuService/) when that exists, else in the working directory
// (a service run in the foreground keeps it in its console user's folder or
// its own working directory: run the command from there). A missing database
// is never created. Names are shown and taken as UTF-8; characters that could
// move a terminal's cursor or colours are shown escaped ("\x1b").
struct AdminPlaces {
  std::string programFolder;  // ends in "/"
  std::string dataFolder;     // ends in "/"; "" is the working directory

  // The program's own folder and the service's data folder, as above.
  static AdminPlaces OfThisMachine();
};

// Runs `command` (not kNone): its results go to `out`, refusals and
// failures to `err`. The exit status: 0 done, 1 refused, not found or
// failed, 2 a wrong command line (kUsage).
int RunAdminCommand(const AdminCommand& command, const AdminPlaces& places, std::ostream& out, std::ostream& err);

// Why `key` (UTF-8, as typed) cannot be the office's company key; null when
// it can.
const char* CompanyKeyRefusal(const std::string& key);

// `narrow` (GBK, as the store keeps names) as UTF-8 fit for a terminal:
// control characters and backslashes escaped, bytes that are not GBK shown
// as "\xHH".
std::string DisplayName(const std::string& narrow);

}  // namespace vantu
