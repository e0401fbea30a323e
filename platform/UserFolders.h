// The shell folders of the system, as Linux has them. Every folder text ends
// in "/". A thread may act for another user (the host service reads the
// console user's files): while an ActingUserScope lives on a thread, the
// per-user folders on that thread are that user's.
//
// File work in a user's folders. The host service runs as root and keeps its
// files in the console user's ~/.local/share/pelmo/, a folder that user
// controls and may change at any moment: a path-based call there (mkdir,
// chmod, chown, open, rename) would follow a link the user put in the way
// and act on any file of the system. So that work is done through
// descriptors, never through paths: OwnedFolder (platform/OwnedFolder.h)
// opens the folder one level at a time without following links, refuses a
// level owned by anyone but root or that user, creates missing levels with
// mkdirat for that user, and then reads, replaces and hands over files
// relative to its descriptor, each opened with O_NOFOLLOW. The process keeps
// its own identity throughout (no setfsuid): the acting user only decides
// the folders' texts and who receives what is made there. SQLite opens the
// offline database by path, with SQLITE_OPEN_NOFOLLOW (host/store/SqliteDb.h):
// it refuses a link anywhere in the path when it resolves the name, but a
// user who swaps a level of their own folder for a link in the moment
// between that check and SQLite's open(2) could still have it open or make
// a file of the same name (pelmo_offline.db, its journal) elsewhere. The
// mode and owner of the database are only ever changed through the folder's
// descriptor (OwnedFolder::GiveFile), never by path.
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

}  // namespace vantu
