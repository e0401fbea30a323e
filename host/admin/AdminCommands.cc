/*
 * Carries out the administrator's commands: RunAdminCommand dispatches on the classified kind, and
 * each command writes results to `out` and refusals to `err`, then returns the exit status. A
 * company key is checked by CompanyKeyRefusal and written in GBK. Listing and forgetting attach an
 * OfflineService to the database in the folder AdminPlaces points at. Names and login IDs reach
 * the terminal only through DisplayName or EscapeControls.
 */
#include "host/admin/AdminCommands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "config/DataProc.h"
#include "host/store/OfflineService.h"
#include "platform/ServiceManager.h"
#include "platform/UserFolders.h"
#include "text/CodePage.h"

namespace vantu {

namespace {

const char kProgram[] = "VantuService: ";
const char kUsage[] =
    "usage: VantuService [/install | /uninstall | /companykey KEY | /accounts | /forget NAME]\n"
    "  /companykey KEY  set the office's company key (config/cor.cfg); restart the service to use it\n"
    "  /accounts        list the accounts the host keeps for offline logins\n"
    "  /forget NAME     remove an account and its rows\n";

bool IsFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Gives four characters, such as "\x1b" for byte 27; the buffer of 8 holds them and the
// terminating null.
std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  return text;
}

// `text` with control characters and backslashes escaped ("\x1b"), so that
// no name can move a terminal's cursor or change its colours.
std::string EscapeControls(const std::string& text) {
  std::string shown;
  // Escaping the backslash keeps a typed "\x1b" apart from an escaped byte, so a name ending in
  // "\" shows "\x5c". Bytes 0x80 and above pass unchanged, so UTF-8 text stays readable.
  for (unsigned char c : text) shown += c < 0x20 || c == 0x7F || c == '\\' ? Hex(c) : std::string(1, static_cast<char>(c));
  return shown;
}

std::string LocalTime(long long seconds) {
  // Zero or a negative time marks an account that was never downloaded.
  if (seconds <= 0) return "never";
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local;
  char text[32];
  // Falls back to the raw count of seconds when the time cannot be converted or its text does not
  // fit; the format itself needs 19 characters.
  if (::localtime_r(&time, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

int SetCompanyKey(const std::string& key, const AdminPlaces& places, std::ostream& out, std::ostream& err) {
  if (const char* refusal = CompanyKeyRefusal(key)) {
    err << kProgram << "company key refused: " << refusal << "\n";
    return 1;
  }
  const std::string file = places.programFolder + kConfigSubfolder + kCompanyFileName;
  // The key is stored in the programs' code page; CompanyKeyRefusal has already made sure this
  // conversion gives non-empty text.
  if (!DataProc::WriteProgramCompanyFile(places.programFolder, Utf8ToGbk(key))) {
    err << kProgram << "cannot write " << file << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  out << kProgram << "company key saved in " << file << "; the service uses it from its next start"
      << " (systemctl restart " << kServiceName << ")\n";
  return 0;
}

// The service's database, attached as it is; false (with a message) when
// there is none.
bool AttachDatabase(const AdminPlaces& places, OfflineService* store, std::ostream& err) {
  const std::string path = places.dataFolder + kOfflineDatabaseName;
  if (store->Attach(path)) return true;
  // With an empty data folder the path is relative, so "./" shows that the working directory was
  // searched.
  err << kProgram << "no offline database at " << (places.dataFolder.empty() ? "./" : "") << path << "\n";
  return false;
}

int ListAccounts(const AdminPlaces& places, std::ostream& out, std::ostream& err) {
  OfflineService store;
  if (!AttachDatabase(places, &store, err)) return 1;
  std::vector<AccountSummary> accounts;
  if (!store.ListAccounts(&accounts)) {
    err << kProgram << "cannot read " << store.DatabasePath() << "\n";
    return 1;
  }
  out << "Offline accounts in " << store.DatabasePath() << ": " << accounts.size() << "\n";
  out << "name\tlogin ID\trent houses\tsale houses\trent customers\tsale customers\tlast download\n";
  for (const AccountSummary& account : accounts) {
    out << DisplayName(account.userName) << "\t" << EscapeControls(account.loginId);
    // Each count in account.rows fills the next column, so its order must follow the header's four
    // lists.
    for (long long rows : account.rows) out << "\t" << rows;
    out << "\t" << LocalTime(account.lastDownload) << "\n";
  }
  return 0;
}

int ForgetAccount(const std::string& name, const AdminPlaces& places, std::ostream& out, std::ostream& err) {
  OfflineService store;
  if (!AttachDatabase(places, &store, err)) return 1;
  // Names are stored as terminals send them, in GBK.
  const std::string stored = Utf8ToGbk(name);
  // When the conversion gives empty text (an empty name, or one it cannot turn into GBK), the name
  // is looked up and shown as given. The switch below repeats the same choice.
  const std::string shown = DisplayName(stored.empty() ? name : stored);
  long long rows = 0;
  switch (store.ForgetAccount(stored.empty() ? name : stored, &rows)) {
    case OfflineService::ForgetResult::kForgotten:
      out << kProgram << "account " << shown << " removed with its " << rows << " rows\n";
      return 0;
    case OfflineService::ForgetResult::kNoSuchAccount:
      err << kProgram << "no account named " << shown << "\n";
      return 1;
    // A failure falls through to the general message after the switch, as would any other result.
    case OfflineService::ForgetResult::kFailed:
      break;
  }
  err << kProgram << "account " << shown << " could not be removed from " << store.DatabasePath() << "\n";
  return 1;
}

}  // namespace

AdminPlaces AdminPlaces::OfThisMachine() {
  AdminPlaces places;
  places.programFolder = ProgramFolder();
  places.dataFolder = StateFolderFromEnvironment();
  // An empty answer from the environment is replaced only when the fixed folder exists as a
  // directory; otherwise "" leaves the working directory.
  if (places.dataFolder.empty() && IsFolder(kServiceStateFolder)) places.dataFolder = kServiceStateFolder;
  return places;
}

const char* CompanyKeyRefusal(const std::string& key) {
  if (key.empty()) return "it is empty";
  for (unsigned char c : key) {
    // The check runs byte by byte. Tabs and line breaks fall below 0x20, while the bytes of
    // multibyte UTF-8 are 0x80 and above and pass.
    if (c < 0x20 || c == 0x7F) return "it holds a line break or another control character";
  }
  if (key.front() == ' ' || key.back() == ' ') return "it begins or ends with a blank";
  if (Utf8ToGbk(key).empty()) return "it is not UTF-8 text, or holds characters the programs cannot keep (GBK)";
  return nullptr;
}

std::string DisplayName(const std::string& narrow) {
  const std::string utf8 = GbkToUtf8(narrow);
  // An empty conversion of a non-empty name means its bytes are not GBK; an empty name simply
  // shows as empty.
  if (!utf8.empty() || narrow.empty()) return EscapeControls(utf8);
  // Not GBK: every byte beyond ASCII shown by its value.
  std::string shown;
  // Example: the bytes x, 0xff, 0x1b show as the text x\xff\x1b. The high byte is shown by its
  // value, the control byte goes through EscapeControls, and plain ASCII stays as it is.
  for (unsigned char c : narrow) shown += c >= 0x80 ? Hex(c) : EscapeControls(std::string(1, static_cast<char>(c)));
  return shown;
}

int RunAdminCommand(const AdminCommand& command, const AdminPlaces& places, std::ostream& out, std::ostream& err) {
  switch (command.kind) {
    case AdminCommand::kCompanyKey:
      return SetCompanyKey(command.argument, places, out, err);
    case AdminCommand::kAccounts:
      return ListAccounts(places, out, err);
    case AdminCommand::kForget:
      return ForgetAccount(command.argument, places, out, err);
    case AdminCommand::kUsage:
    case AdminCommand::kNone:
      break;
  }
  err << kUsage;
  return 2;
}

}  // namespace vantu
