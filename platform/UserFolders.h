// The shell folders of the system, as Linux has them. Every folder text ends
// in "/". A thread may act for another user (the host service reads the
// console user's files): while an ActingUserScope lives on a thread, the
// per-user folders on that thread are that user's.
//
// All functions are thread-safe. Failures give the best text available
// (an unknown home gives "/"), never an exception.

#pragma once

#include <sys/types.h>

#include <string>

namespace vantu {

struct UserAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;  // without a trailing "/"
};

// Makes the calling thread act for `account` until the scope ends. Scopes
// nest; the innermost wins. A scope must end on the thread that began it.
class ActingUserScope {
 public:
  explicit ActingUserScope(const UserAccount& account);
  ~ActingUserScope();

  ActingUserScope(const ActingUserScope&) = delete;
  ActingUserScope& operator=(const ActingUserScope&) = delete;

 private:
  UserAccount account_;
  const UserAccount* previous_;
};

// The account the calling thread acts for, or null when it acts for itself.
const UserAccount* ActingUser();

// The folder of the running executable (/proc/self/exe).
std::string ProgramFolder();
// Local application data: acting user's home + "/.local/share/"; otherwise
// $XDG_DATA_HOME (when absolute) or ~/.local/share.
std::string LocalAppDataFolder();
// Roaming application data: acting user's home + "/.config/"; otherwise
// $XDG_CONFIG_HOME (when absolute) or ~/.config.
std::string RoamingAppDataFolder();
// $TMPDIR (when absolute) or /tmp.
std::string TempFolder();

// Creates one folder level, private to its owner (mode 0700).
// An existing folder counts as success. When the thread acts for another
// user, a folder created here is given to that user. False on failure.
bool CreateUserFolder(const std::string& path);

// ReplaceFile (platform/File.h) for a per-user file: the new file belongs to
// the acting user, when the thread acts for another user than the process's
// own, before it takes the place of the old one.
bool ReplaceUserFile(const std::string& path, const std::string& bytes, mode_t mode);

// Gives an existing file to the acting user, when the thread acts for
// another user than the process's own; otherwise does nothing. Symbolic
// links are not followed. False on failure.
bool GiveToActingUser(const std::string& path);

}  // namespace vantu
