/*
 * Finds the user sitting at the machine's console. FindConsoleUser reads the utmp file into
 * LoginRecords and reads the kernel's foreground terminal name. SelectConsoleUserName then picks a
 * live local session, preferring the one on that terminal, and LookupUser resolves the chosen name
 * through the password database.
 */
#include "platform/ConsoleUser.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vantu {

namespace {

// The kernel names the foreground virtual terminal here, e.g. "tty2".
const char kActiveTerminalFile[] = "/sys/class/tty/tty0/active";

// Bounding strnlen by the field's size means a field filled to full width with no NUL is taken
// whole instead of being read past its end.
template <size_t N>
std::string FixedText(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A host that is not an X display marks a remote login. With an empty host, only tty, display and
// seat lines count, so a local "pts/1" is excluded while "pts/1" with host ":0" is accepted.
bool IsConsoleSession(const LoginRecord& record) {
  if (!record.host.empty() && record.host[0] != ':') return false;  // remote
  return StartsWith(record.line, "tty") || StartsWith(record.line, ":") || StartsWith(record.line, "seat") ||
         !record.host.empty();
}

std::string ReadActiveTerminal() {
  std::ifstream in(kActiveTerminalFile);
  std::string name;
  // An unreadable file gives an empty name, and the selection then falls back to the first console
  // session.
  std::getline(in, name);
  return name;
}

// Signal 0 only probes the process: EPERM means it exists but belongs to another user, so it still
// counts as alive.
bool ProcessIsAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

std::vector<LoginRecord> ReadLoginRecords(const std::string& path) {
  std::vector<LoginRecord> records;
  std::ifstream in(path, std::ios::binary);
  struct utmp raw;
  while (in.read(reinterpret_cast<char*>(&raw), sizeof(raw))) {
    LoginRecord record;
    record.type = raw.ut_type;
    record.pid = raw.ut_pid;
    record.line = FixedText(raw.ut_line);
    record.user = FixedText(raw.ut_user);
    record.host = FixedText(raw.ut_host);
    records.push_back(std::move(record));
  }
  return records;
}

std::string SelectConsoleUserName(const std::vector<LoginRecord>& records, const std::string& activeTerminal,
                                  const std::function<bool(pid_t)>& isAlive) {
  const LoginRecord* chosen = nullptr;
  for (const auto& record : records) {
    if (record.type != USER_PROCESS || record.user.empty()) continue;
    if (!IsConsoleSession(record) || !isAlive(record.pid)) continue;
    if (!activeTerminal.empty() && record.line == activeTerminal) return record.user;
    if (chosen == nullptr) chosen = &record;
  }
  return chosen == nullptr ? std::string() : chosen->user;
}

std::optional<ConsoleUser> LookupUser(const std::string& name) {
  if (name.empty()) return std::nullopt;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd entry;
  struct passwd* found = nullptr;
  // On ERANGE the buffer doubles: starting from 16384 bytes it grows to at most 2 MiB, and an
  // ERANGE at any size above 1 MiB gives up.
  while (::getpwnam_r(name.c_str(), &entry, &buffer[0], buffer.size(), &found) == ERANGE) {
    if (buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  ConsoleUser user;
  user.name = entry.pw_name;
  user.uid = entry.pw_uid;
  user.gid = entry.pw_gid;
  user.home = entry.pw_dir != nullptr ? entry.pw_dir : "";
  return user;
}

std::optional<ConsoleUser> FindConsoleUser() {
  std::string name = SelectConsoleUserName(ReadLoginRecords(_PATH_UTMP), ReadActiveTerminal(), ProcessIsAlive);
  return LookupUser(name);
}

}  // namespace vantu
