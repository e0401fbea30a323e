#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantu {

// The user of the machine's active local session: the one sitting at the
// console, whose folders the host service uses.
struct ConsoleUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

// One record of the login accounting file (utmp), with its texts cut at the
// first NUL.
struct LoginRecord {
  short type = 0;  // USER_PROCESS for a login session
  pid_t pid = 0;   // the session's login process
  std::string line;  // terminal: "tty2", ":0", "pts/1", ...
  std::string user;
  std::string host;  // remote host, or the X display for a local graphical session
};

// The records of a utmp-format file; empty when it cannot be read. A torn
// record at the end is ignored. Thread-safe (does not use the C library's
// shared utmp cursor).
std::vector<LoginRecord> ReadLoginRecords(const std::string& path);

// The user name of the active local session among `records`, empty when
// there is none. Only live login sessions count (`isAlive` of their process)
// that sit at the console: a terminal line "tty*", a display ":*" or
// "seat*", or a host that is an X display. Remote sessions never count. The
// session on `activeTerminal` (e.g. "tty2") wins; otherwise the first
// console session in file order.
std::string SelectConsoleUserName(const std::vector<LoginRecord>& records, const std::string& activeTerminal,
                                  const std::function<bool(pid_t)>& isAlive);

// The account of `name` from the user database; none when unknown.
std::optional<ConsoleUser> LookupUser(const std::string& name);

// The user of the active local session from the system's utmp and the
// kernel's active virtual terminal; none when nobody is logged in locally.
std::optional<ConsoleUser> FindConsoleUser();

}  // namespace vantu
