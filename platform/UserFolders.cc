/*
 * Resolves the per-user and system folders as texts ending in a slash, giving the acting user's
 * home while an ActingUserScope lives on the calling thread. The scope stores its own copy of the
 * account and points a thread-local at it. It saves the previous pointer, so ending a nested scope
 * brings the outer one back. Without an acting user, an absolute XDG variable wins, then $HOME,
 * then the password file.
 */
#include "platform/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vantu {

namespace {

// Per thread, so a scope on one thread never changes what another thread sees; it points into the
// innermost live scope's own copy of the account.
thread_local const UserAccount* tActingUser = nullptr;

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// An environment variable that holds an absolute path, else "".
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::string();
  return value;
}

// The home folder of the process's own user: $HOME, else the password file.
std::string OwnHome() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the limit is indeterminate, so 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

// The acting user's home, or "" when the thread acts for itself.
std::string ActingHome() {
  const UserAccount* user = tActingUser;
  if (user == nullptr) return std::string();
  // An acting user with an empty home gets "/", because "" here means the thread acts for itself.
  return user->home.empty() ? std::string("/") : user->home;
}

}  // namespace

ActingUserScope::ActingUserScope(const UserAccount& account)
    : account_(account), previous_(tActingUser) {
  tActingUser = &account_;
}

ActingUserScope::~ActingUserScope() { tActingUser = previous_; }

const UserAccount* ActingUser() { return tActingUser; }

std::string ProgramFolder() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "./";
  std::string path(buffer.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

std::string LocalAppDataFolder() {
  std::string home = ActingHome();
  if (!home.empty()) return WithSlash(home) + ".local/share/";
  std::string xdg = AbsoluteEnv("XDG_DATA_HOME");
  if (!xdg.empty()) return WithSlash(xdg);
  return WithSlash(OwnHome()) + ".local/share/";
}

std::string RoamingAppDataFolder() {
  std::string home = ActingHome();
  if (!home.empty()) return WithSlash(home) + ".config/";
  std::string xdg = AbsoluteEnv("XDG_CONFIG_HOME");
  if (!xdg.empty()) return WithSlash(xdg);
  return WithSlash(OwnHome()) + ".config/";
}

std::string TempFolder() {
  std::string tmp = AbsoluteEnv("TMPDIR");
  return WithSlash(tmp.empty() ? std::string("/tmp") : tmp);
}

}  // namespace vantu
