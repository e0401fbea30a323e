// The data process unit: the one object of a process that knows where the
// program's files are and what they say. It loads, at construction:
//   ProgramFolder + "data/CmdJson.xml"   command templates (JSON despite the name)
//   ProgramFolder + "data/CmdId.idx"     command index, one name per line
//   ProgramFolder + "config/cor.cfg"     "CompanyID#" + company key
//   ProgramFolder + "config/config.cfg"  default settings (plain JSON object)
//   UserFolder + "config.json"           per-company user settings (values enciphered)
//   UserFolder + "users.json"            per-company remembered users (passwords enciphered)
// and keeps them in memory; it never reloads them. The component's copy also
// writes config.json, users.json and cor.cfg.
//
// The company key. The host service takes the office's key from the
// program's config/cor.cfg (its administrator sets it with
// "VantuService /companykey KEY"). The client keeps the key its user chose
// in UserFolder + "cor.cfg" (the same "CompanyID#" + key), read before the
// program's file: the program folder of an installed system belongs to
// root, so a key a user sets could not persist there. CompanyKeyPlace says
// which of the two a unit reads and SetCompanyKey writes.
//
// The DES key of the enciphered values is no longer built in: it is the
// config.cfg setting "CommandKey" (kCommandKeySetting). Start-up installs it
// with SetCommandKey() when config.cfg has it; otherwise the default key
// stays. Every cipher use reads CommandKey().
//
// Values of config.cfg that are not strings: numbers and booleans are taken
// as their text (8083 -> "8083"); null, objects and arrays are ignored. In
// config.json only string values are deciphered; other values are ignored.
// users.json entries whose "UserName" or "UserPwd" is not a string are
// skipped. A file of the wrong JSON shape (not an object at top level, a
// company section of the wrong type) counts as a file that does not parse.
//
// The user folder is created when missing (each new level mode 0700) and
// opened once, at construction, as an OwnedFolder (platform/OwnedFolder.h)
// for the user the constructing thread acts for: every later read and write
// of config.json and users.json goes through it, whichever thread calls,
// never follows a link, and gives what it writes to that user. A user
// folder reached through a link or through another user's folder is
// refused (logged): the user files then read as missing and saving fails.
// A user file that is not a regular file (a link, a FIFO, a device) or is
// larger than 1 MiB reads as missing; the next save replaces it.
//
// Failures are results: missing or broken files leave the maps empty (the
// start-up messages go to the log), getters return empty texts, writers
// return false. Nothing throws.
//
// Thread rules: every public method may be called from any thread; one
// internal mutex guards the maps and texts (the component's main thread and
// its host-check worker share the unit). Instance()/Destroy() are thread-safe
// against each other, but no thread may use the pointer after Destroy().

#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "platform/OwnedFolder.h"

namespace vantu {

class MachineFacts;

// Shared text constants of the common layer.
extern const char kCommandFileName[];     // "CmdJson.xml" (under "data/")
extern const char kCommandIndexName[];    // "CmdId.idx" (under "data/")
extern const char kCompanyFileName[];     // "cor.cfg" (under "config/")
extern const char kDefaultConfigName[];   // "config.cfg" (under "config/")
extern const char kDataSubfolder[];       // "data/"
extern const char kConfigSubfolder[];     // "config/"
extern const char kUserConfigName[];      // "config.json"
extern const char kUsersFileName[];       // "users.json"
extern const char kServiceStatusName[];   // "service.json"
extern const char kUserSubfolder[];       // "pelmo/"
extern const char kUrlHostSetting[];      // "urlhost"
extern const char kUrlPortSetting[];      // "urlport"
extern const char kUrlSchemeSetting[];    // "urlscheme"
extern const char kCloudCertificateSetting[];  // "CloudCertificate"
extern const char kLoginUrlPathSetting[]; // "LoginUrlPath"
extern const char kMainUrlPathSetting[];  // "MainUrlPath"
extern const char kIsHostSetting[];       // "IsHost"
extern const char kLastCompanyIdSetting[];// "LastCompanyID"
extern const char kLastIpSetting[];       // "LastIP"
extern const char kLastPortSetting[];     // "LastPort"
extern const char kLastIdentitySetting[]; // "lastIdentity"
extern const char kLastUserSetting[];     // "LastUser"
extern const char kLastUserAvatarSetting[];  // "LastUserAvatar"
extern const char kCompanyField[];        // "i_Company"
extern const char kCompanyIdField[];      // "CompanyID"
extern const char kErrorElement[];        // "Error"
extern const char kSuccessElement[];      // "SUCC"
extern const char kServicePath[];         // "/Service.asmx"

// A host machine: an entry of a host list, or the last host the component used.
struct HostRecord {
  std::string ip;
  int port = 0;
  std::string identity;
};

// This machine's host registration as the cloud's host list shows it.
struct HostApplyInfo {
  std::string applicant;   // "s_ApplyPerson"
  std::string department;  // "s_Dept"
  std::string phone;       // "s_ApplyPersonPhone"
  std::string memo;        // "s_Memo"
  int verifyFlag = -2;     // "i_VerifyFlag"; -2 when this machine has no entry
};

// Where a unit's company key lives.
enum class CompanyKeyPlace {
  kProgram,    // ProgramFolder + "config/cor.cfg" alone: the host service
  kUserFirst,  // UserFolder + "cor.cfg", else the program's: the client
};

class DataProc {
 public:
  using TextMap = std::map<std::string, std::string>;

  // The process's unit, created on the first call on the real folders:
  // ProgramFolder() and LocalAppDataFolder() + "pelmo/" of the calling thread
  // (so a thread acting for another user gets that user's folder), its
  // company key read from `place`. Later calls return that unit whatever
  // they pass.
  static DataProc* Instance(CompanyKeyPlace place = CompanyKeyPlace::kProgram);
  // Deletes the process's unit; the next Instance() creates a new one.
  static void Destroy();

  // A unit on chosen folders (each ending in "/"), loading the files at once.
  // `facts` answers the hardware questions; null means the machine's own.
  // Not owned; it must outlive the unit.
  DataProc(const std::string& programFolder, const std::string& userFolder,
           MachineFacts* facts = nullptr, CompanyKeyPlace place = CompanyKeyPlace::kProgram);
  ~DataProc();

  DataProc(const DataProc&) = delete;
  DataProc& operator=(const DataProc&) = delete;

  // Folders, each ending in "/".
  std::string GetProgramFolder() const;
  std::string GetUserFolder() const;

  // Company.
  std::string GetCompanyId() const;
  void SetCompanyId(const std::string& id);  // an empty id is ignored
  std::string GetCompanyKey() const;
  // Keeps the key, rewrites cor.cfg as "CompanyID#" + key, resets the
  // company ID to "0" and saves "LastCompanyID" as an empty text. A cor.cfg
  // that cannot be written leaves the key in memory only. With kUserFirst
  // the file is the user's; the program's is rewritten too when this user
  // may write it (a program folder of the user's own), so that a host
  // service started from that folder follows, and left as it is otherwise.
  void SetCompanyKey(const std::string& key);
  // Writes `programFolder` + "config/cor.cfg" as "CompanyID#" + key (the key
  // in the programs' narrow code page), whole or not at all: a reader sees
  // the old file or the new one. False, with errno, when it cannot be
  // written. The host service's administrator sets the office's key this way.
  static bool WriteProgramCompanyFile(const std::string& programFolder, const std::string& key);
  // The saved "LastCompanyID" made current; "" when there is none.
  std::string LoadLastCompanyId();

  // Settings.
  std::string GetSetting(const std::string& name) const;  // "" when absent
  // A setting of config.cfg alone, never one of config.json: the settings
  // this system added that steer the root host service (the cloud's scheme
  // and pinned certificate, "MaxOfflineAccounts") belong to whoever owns the
  // program folder, not to the user logged in at the console. "" when
  // config.cfg does not have it.
  std::string GetProgramSetting(const std::string& name) const;
  // The settings of config.json (never config.cfg's) whose names begin with
  // `prefix`, empty values left out.
  TextMap GetUserSettingsWithPrefix(const std::string& prefix) const;
  bool IsHostMachine() const;                              // "IsHost" == "1"
  // urlscheme + "://" + urlhost + ":" + urlport + "/Service.asmx"; the
  // scheme is config.cfg's "urlscheme", "http" when it is absent or empty
  // ("https" asks for TLS; the cloud client refuses any other).
  std::string GetServiceUrl() const;
  // The PEM file named by config.cfg's "CloudCertificate" (relative to the
  // program folder unless absolute): the only certificates an https cloud may
  // present. "" when the setting is absent or empty (the system's trust
  // store is used).
  std::string GetCloudCertificateFile() const;
  std::string GetLoginUrl() const;    // "" when urlhost, urlport or LoginUrlPath is absent
  std::string GetMainUrl() const;     // "" when urlhost, urlport or MainUrlPath is absent
  HostRecord GetLastHost() const;     // "LastIP", "LastPort", "lastIdentity"
  // Sets the setting in memory (also over a config.cfg value) and rewrites
  // config.json. False when config.json cannot be written.
  bool SaveUserConfig(const std::string& name, const std::string& value);
  bool SaveUserConfigFile();

  // Remembered users (name -> clear password) of the current company key.
  TextMap GetUserList() const;
  // Remembers a user (a known name keeps its earlier password) and rewrites
  // users.json. A file that cannot be written is skipped without report.
  void SaveUser(const std::string& name, const std::string& password);

  // Cloud command support.
  // The command's template with the company ID written into every
  // "i_Company" and "CompanyID" element; "" for an unknown command.
  std::string BuildCommandInput(const std::string& name) const;
  std::string GetLockMinutes(const std::string& result) const;  // "i_LockSysMin"
  std::string GetPhotoPath(const std::string& result) const;    // "s_PhotoPath"
  // The approved hosts of a "HostMachine.GetList" result, one record per
  // address, in document order; also records this machine's own entry
  // (see GetHostApplyInfo). A result that does not parse gives an empty list
  // and leaves the own entry as it was.
  std::vector<HostRecord> ParseHostList(const std::string& result);
  static HostApplyInfo ParseHostApplication(const std::string& itemXml);
  HostApplyInfo GetHostApplyInfo() const;

  // Machine facts.
  std::string GetHostIdentity();  // computed on the first call, then cached
  std::vector<std::string> GetAdapterAddresses() const;  // fresh on every call
  std::string GetHostName() const;                        // fresh on every call

 private:
  void Load();
  void LoadCommandFile();
  void LoadCommandIndex();
  void LoadCompanyFile();
  void LoadSettings();
  void LoadUsers();
  std::string SettingLocked(const std::string& name) const;
  bool HasSettingLocked(const std::string& name) const;
  std::string PageUrl(const char* pathSetting) const;
  bool SaveUserConfigLocked(const std::string& name, const std::string& value);
  bool SaveUserConfigFileLocked();
  std::string HostIdentityLocked();
  // The registration fields of one host-list item (field name -> text).
  static HostApplyInfo ApplicationOf(const Json::Value& item);

  mutable std::mutex mutex_;

  // Constant after construction.
  MachineFacts* const facts_;
  const CompanyKeyPlace companyKeyPlace_;
  const std::string programFolder_;
  const std::string userFolder_;
  const OwnedFolder userFiles_;  // the user folder, open for its user

  // Guarded by mutex_.
  TextMap commandTemplates_;
  std::map<std::string, int> commandIndex_;
  TextMap resultTemplates_;
  TextMap settings_;
  TextMap programSettings_;  // config.cfg as loaded
  TextMap userSettings_;
  TextMap users_;
  std::string companyId_;
  std::string companyKey_;
  HostApplyInfo ownApplication_;
  std::string hostIdentity_;
};

}  // namespace vantu
