#include "config/DataProc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <glog/logging.h>
#include <json/json.h>

#include "config/MachineIdentity.h"
#include "document/Cipher.h"
#include "document/CommandKey.h"
#include "document/JsonAnswer.h"
#include "document/XmlDocument.h"
#include "platform/File.h"
#include "platform/OwnedFolder.h"
#include "platform/UserFolders.h"
#include "text/TextUtil.h"

namespace vantu {

const char kCommandFileName[] = "CmdJson.xml";
const char kCommandIndexName[] = "CmdId.idx";
const char kCompanyFileName[] = "cor.cfg";
const char kDefaultConfigName[] = "config.cfg";
const char kDataSubfolder[] = "data/";
const char kConfigSubfolder[] = "config/";
const char kUserConfigName[] = "config.json";
const char kUsersFileName[] = "users.json";
const char kServiceStatusName[] = "service.json";
const char kUserSubfolder[] = "pelmo/";
const char kUrlHostSetting[] = "urlhost";
const char kUrlPortSetting[] = "urlport";
const char kUrlSchemeSetting[] = "urlscheme";
const char kCloudCertificateSetting[] = "CloudCertificate";
const char kLoginUrlPathSetting[] = "LoginUrlPath";
const char kMainUrlPathSetting[] = "MainUrlPath";
const char kIsHostSetting[] = "IsHost";
const char kLastCompanyIdSetting[] = "LastCompanyID";
const char kLastIpSetting[] = "LastIP";
const char kLastPortSetting[] = "LastPort";
const char kLastIdentitySetting[] = "lastIdentity";
const char kLastUserSetting[] = "LastUser";
const char kLastUserAvatarSetting[] = "LastUserAvatar";
const char kCompanyField[] = "i_Company";
const char kCompanyIdField[] = "CompanyID";
const char kErrorElement[] = "Error";
const char kSuccessElement[] = "SUCC";
const char kServicePath[] = "/Service.asmx";

namespace {

// Files are text files with Windows line ends: "\r\n" reads as "\n", and
// "\n" is written as "\r\n".

// A user file larger than this is not one the programs wrote: it reads as
// missing rather than being loaded whole.
constexpr size_t kMaxUserFileBytes = 1 << 20;

// `bytes` in text mode: "\r\n" becomes "\n".
std::string TextOf(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
}

// The whole file in text mode; "" when it cannot be read.
std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream raw;
  raw << in.rdbuf();
  return TextOf(raw.str());
}

// A user file in text mode; "" when it is missing, not a regular file or
// larger than kMaxUserFileBytes.
std::string ReadUserFile(const OwnedFolder& folder, const std::string& name) {
  std::string bytes;
  folder.ReadFile(name, kMaxUserFileBytes, &bytes);
  return TextOf(bytes);
}

// A company file: this, then the key, without a line end.
const std::string kCompanyFilePrefix = "CompanyID#";

// The key of a company file's text: everything after the first "#", up to
// a NUL. False when the text holds no "#".
bool CompanyKeyOf(const std::string& text, std::string* key) {
  size_t hash = text.find('#');
  if (hash == std::string::npos) return false;
  *key = text.substr(hash + 1);
  *key = key->substr(0, key->find('\0'));
  return true;
}

// `text` with its line ends written as "\r\n".
std::string WithWindowsLineEnds(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

// Replaces the file with `text` in text mode (a new file gets `mode`); a
// reader never sees a partial file. False when it cannot be written whole.
bool WriteTextFile(const std::string& path, const std::string& text, mode_t mode) {
  return ReplaceFile(path, WithWindowsLineEnds(text), mode);
}

// A per-user file: replaced by one that belongs to the folder's user.
bool WriteUserFile(const OwnedFolder& folder, const std::string& name, const std::string& text, mode_t mode) {
  return folder.ReplaceFile(name, WithWindowsLineEnds(text), mode);
}

// The document laid out as the styled writer does (three-space indentation),
// with the bytes of every name and text as they are. The texts are narrow
// GBK (user names, company keys), which the library's default escaping
// would read as UTF-8 and spell as U+FFFD: a saved user name would come back
// as something else. Control characters, quotes and backslashes are still
// escaped, so the document parses back to the same texts.
std::string StyledText(const Json::Value& root) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, root) + "\n";
}

// Parses JSON (comments allowed). False when it does not parse. The user
// files sit in a folder their user controls, and the JSON library throws on
// a document nested deeper than its own limit, which would end the process:
// every file is held to the limits of a cloud answer (document/DocumentLimits.h),
// far above what the programs write.
bool ParseJson(const std::string& text, Json::Value* root) { return ParseJsonAnswer(text, root); }

// A JSON object file; false when it is missing, broken or not an object.
bool ReadJsonObject(const std::string& path, Json::Value* root) {
  return ParseJson(ReadTextFile(path), root) && root->isObject();
}

// A JSON object user file; false when it is missing, broken or not an object.
bool ReadUserJsonObject(const OwnedFolder& folder, const std::string& name, Json::Value* root) {
  return ParseJson(ReadUserFile(folder, name), root) && root->isObject();
}

// The text of a scalar: a string as it is, a number or boolean as its
// decimal text. False for null, objects and arrays.
bool ScalarText(const Json::Value& value, std::string* text) {
  if (value.isString() || value.isNumeric() || value.isBool()) {
    *text = value.asString();
    return true;
  }
  return false;
}

// A member of an object entry read as text: missing or null gives "".
// False when the member is an object or an array.
bool MemberText(const Json::Value& entry, const char* name, std::string* text) {
  const Json::Value& member = entry[name];
  if (member.isNull()) {
    text->clear();
    return true;
  }
  return ScalarText(member, text);
}

// Inserts (nameKey, valueKey) of every object element of `list`; the first
// template of a name wins. Elements of another shape are skipped.
void LoadTemplates(const Json::Value& list, const char* nameKey, const char* valueKey,
                   DataProc::TextMap* templates) {
  if (!list.isArray()) return;
  for (const Json::Value& entry : list) {
    if (!entry.isObject()) continue;
    std::string name, xml;
    if (!MemberText(entry, nameKey, &name) || !MemberText(entry, valueKey, &xml)) continue;
    templates->emplace(name, xml);
  }
}

std::mutex gInstanceMutex;
DataProc* gInstance = nullptr;

}  // namespace

DataProc* DataProc::Instance(CompanyKeyPlace place) {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (gInstance == nullptr) {
    gInstance = new DataProc(ProgramFolder(), LocalAppDataFolder() + kUserSubfolder, nullptr, place);
  }
  return gInstance;
}

void DataProc::Destroy() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  delete gInstance;
  gInstance = nullptr;
}

DataProc::DataProc(const std::string& programFolder, const std::string& userFolder,
                   MachineFacts* facts, CompanyKeyPlace place)
    : facts_(facts != nullptr ? facts : MachineFacts::Default()),
      companyKeyPlace_(place),
      programFolder_(programFolder),
      userFolder_(userFolder),
      // The local application data folder itself may be missing on a fresh
      // Linux account; without it nothing of the user could ever be saved.
      userFiles_(OwnedFolder::Open(userFolder, true)) {
  if (!userFiles_.IsOpen()) {
    const int error = errno;  // of the folder's opening
    LOG(ERROR) << "User folder not usable (refused or cannot be made): " << userFolder_ << " ("
               << std::strerror(error) << ")";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Load();
}

DataProc::~DataProc() = default;

void DataProc::Load() {
  LOG(INFO) << "Init data process unit";
  companyId_.clear();
  LoadCommandFile();
  LoadCommandIndex();
  LoadCompanyFile();
  LoadSettings();
  LoadUsers();
}

void DataProc::LoadCommandFile() {
  LOG(INFO) << "Load webservice command file";
  const std::string path = programFolder_ + kDataSubfolder + kCommandFileName;
  const std::string text = ReadTextFile(path);
  if (text.empty()) {
    LOG(ERROR) << "Load webservice command file, file isn't exist: " << path;
    return;
  }
  Json::Value root;
  if (!ParseJson(text, &root) || !root.isObject()) {
    LOG(ERROR) << "Json config file is corrupted, prase json failure." << path;
    return;
  }
  LoadTemplates(root["CMD"], "CmdName", "CmdXml", &commandTemplates_);
  LoadTemplates(root["RTN"], "rtnName", "rtnXml", &resultTemplates_);
}

void DataProc::LoadCommandIndex() {
  std::string text = ReadTextFile(programFolder_ + kDataSubfolder + kCommandIndexName);
  if (text.empty()) return;
  if (text.back() == '\n') text.pop_back();  // a final line end adds no entry
  std::vector<std::string> lines = SplitString(text, '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    commandIndex_.emplace(lines[i], static_cast<int>(i + 1));
  }
}

void DataProc::LoadCompanyFile() {
  LOG(INFO) << "Load company file";
  std::string key;
  if (companyKeyPlace_ == CompanyKeyPlace::kUserFirst &&
      CompanyKeyOf(ReadUserFile(userFiles_, kCompanyFileName), &key)) {
    companyId_ = key;
    companyKey_ = key;
    return;
  }
  const std::string path = programFolder_ + kConfigSubfolder + kCompanyFileName;
  const std::string text = ReadTextFile(path);
  if (text.empty()) {
    LOG(ERROR) << "Company file is not exists." << path;
    return;
  }
  if (!CompanyKeyOf(text, &key)) return;
  companyId_ = key;
  companyKey_ = key;
}

void DataProc::LoadSettings() {
  Json::Value defaults;
  if (!ReadJsonObject(programFolder_ + kConfigSubfolder + kDefaultConfigName, &defaults)) return;
  for (const std::string& name : defaults.getMemberNames()) {
    std::string value;
    if (ScalarText(defaults[name], &value)) settings_[name] = value;
  }
  programSettings_ = settings_;
  auto key = settings_.find(kCommandKeySetting);
  if (key != settings_.end() && !key->second.empty()) SetCommandKey(key->second);

  Json::Value user;
  if (!ReadUserJsonObject(userFiles_, kUserConfigName, &user)) return;
  const Json::Value& section = user[companyKey_];
  if (!section.isObject()) return;
  const std::string cipherKey = CommandKey();
  for (const std::string& name : section.getMemberNames()) {
    const Json::Value& value = section[name];
    if (!value.isString()) continue;
    std::string clear = DesDecryptText(value.asString(), cipherKey);
    settings_.emplace(name, clear);  // config.cfg keeps its value
    userSettings_.emplace(name, clear);
  }
}

void DataProc::LoadUsers() {
  Json::Value root;
  if (!ReadUserJsonObject(userFiles_, kUsersFileName, &root)) return;
  const Json::Value& list = root[companyKey_];
  if (!list.isArray()) return;
  const std::string cipherKey = CommandKey();
  for (const Json::Value& entry : list) {
    if (!entry.isObject() || !entry["UserName"].isString() || !entry["UserPwd"].isString()) {
      continue;
    }
    users_.emplace(entry["UserName"].asString(),
                   DesDecryptText(entry["UserPwd"].asString(), cipherKey));
  }
}

std::string DataProc::GetProgramFolder() const { return programFolder_; }
std::string DataProc::GetUserFolder() const { return userFolder_; }

std::string DataProc::GetCompanyId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return companyId_;
}

void DataProc::SetCompanyId(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!id.empty()) companyId_ = id;
}

std::string DataProc::GetCompanyKey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return companyKey_;
}

void DataProc::SetCompanyKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  LOG(INFO) << "Set company key";
  companyKey_ = key;
  if (companyKeyPlace_ == CompanyKeyPlace::kUserFirst) {
    if (!WriteUserFile(userFiles_, kCompanyFileName, kCompanyFilePrefix + key, 0600)) return;
    // Succeeds only where this user may write (a program folder of the
    // user's own); an installed one refuses and keeps the office's key.
    WriteProgramCompanyFile(programFolder_, key);
  } else if (!WriteProgramCompanyFile(programFolder_, key)) {
    return;
  }
  companyId_ = "0";
  SaveUserConfigLocked(kLastCompanyIdSetting, std::string());
}

bool DataProc::WriteProgramCompanyFile(const std::string& programFolder, const std::string& key) {
  return WriteTextFile(programFolder + kConfigSubfolder + kCompanyFileName, kCompanyFilePrefix + key, 0644);
}

std::string DataProc::LoadLastCompanyId() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto last = settings_.find(kLastCompanyIdSetting);
  if (last == settings_.end()) return std::string();
  if (!last->second.empty()) companyId_ = last->second;
  return companyId_;
}

std::string DataProc::GetSetting(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return SettingLocked(name);
}

DataProc::TextMap DataProc::GetUserSettingsWithPrefix(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  TextMap found;
  for (auto it = userSettings_.lower_bound(prefix); it != userSettings_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (!it->second.empty()) found.insert(*it);
  }
  return found;
}

std::string DataProc::GetProgramSetting(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = programSettings_.find(name);
  return it != programSettings_.end() ? it->second : std::string();
}

std::string DataProc::SettingLocked(const std::string& name) const {
  auto it = settings_.find(name);
  return it != settings_.end() ? it->second : std::string();
}

bool DataProc::HasSettingLocked(const std::string& name) const {
  return settings_.count(name) != 0;
}

bool DataProc::IsHostMachine() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return HasSettingLocked(kIsHostSetting) && SettingLocked(kIsHostSetting) == "1";
}

std::string DataProc::GetServiceUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto configured = programSettings_.find(kUrlSchemeSetting);
  std::string scheme = configured != programSettings_.end() ? configured->second : std::string();
  if (scheme.empty()) scheme = "http";
  return scheme + "://" + SettingLocked(kUrlHostSetting) + ":" + SettingLocked(kUrlPortSetting) + kServicePath;
}

std::string DataProc::GetCloudCertificateFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto configured = programSettings_.find(kCloudCertificateSetting);
  const std::string file = configured != programSettings_.end() ? configured->second : std::string();
  if (file.empty() || file.front() == '/') return file;
  return programFolder_ + file;
}

std::string DataProc::PageUrl(const char* pathSetting) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!HasSettingLocked(kUrlHostSetting) || !HasSettingLocked(kUrlPortSetting) ||
      !HasSettingLocked(pathSetting)) {
    return std::string();
  }
  std::string url = "http://" + SettingLocked(kUrlHostSetting);
  const std::string port = SettingLocked(kUrlPortSetting);
  if (port != "80") url += ":" + port;
  return url + SettingLocked(pathSetting);
}

std::string DataProc::GetLoginUrl() const { return PageUrl(kLoginUrlPathSetting); }
std::string DataProc::GetMainUrl() const { return PageUrl(kMainUrlPathSetting); }

HostRecord DataProc::GetLastHost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  HostRecord host;
  host.ip = SettingLocked(kLastIpSetting);
  host.port = static_cast<int>(ParseDecimal(SettingLocked(kLastPortSetting)));
  host.identity = SettingLocked(kLastIdentitySetting);
  return host;
}

bool DataProc::SaveUserConfig(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SaveUserConfigLocked(name, value);
}

bool DataProc::SaveUserConfigLocked(const std::string& name, const std::string& value) {
  LOG(INFO) << "Save user config: " << name << "_" << value;
  userSettings_[name] = value;
  settings_[name] = value;
  return SaveUserConfigFileLocked();
}

bool DataProc::SaveUserConfigFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  return SaveUserConfigFileLocked();
}

bool DataProc::SaveUserConfigFileLocked() {
  const std::string cipherKey = CommandKey();
  Json::Value section(Json::objectValue);
  for (const auto& setting : userSettings_) {
    section[setting.first] = DesEncryptToHex(setting.second, cipherKey);
    settings_[setting.first] = setting.second;
  }
  Json::Value root;
  if (!ReadUserJsonObject(userFiles_, kUserConfigName, &root)) root = Json::Value(Json::objectValue);
  root[companyKey_] = section;
  return WriteUserFile(userFiles_, kUserConfigName, StyledText(root), 0600);
}

DataProc::TextMap DataProc::GetUserList() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return users_;
}

void DataProc::SaveUser(const std::string& name, const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  users_.emplace(name, password);
  const std::string cipherKey = CommandKey();
  Json::Value list(Json::arrayValue);
  for (const auto& user : users_) {
    Json::Value entry(Json::objectValue);
    entry["UserName"] = user.first;
    entry["UserPwd"] = DesEncryptToHex(user.second, cipherKey);
    list.append(entry);
  }
  Json::Value root;
  if (!ReadUserJsonObject(userFiles_, kUsersFileName, &root)) root = Json::Value(Json::objectValue);
  root[companyKey_] = list;
  WriteUserFile(userFiles_, kUsersFileName, StyledText(root), 0600);
}

std::string DataProc::BuildCommandInput(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = commandTemplates_.find(name);
  if (it == commandTemplates_.end()) return std::string();
  return FillXmlFields(it->second, {{kCompanyField, companyId_}, {kCompanyIdField, companyId_}});
}

std::string DataProc::GetLockMinutes(const std::string& result) const {
  return GetXmlValue(result, "i_LockSysMin");
}

std::string DataProc::GetPhotoPath(const std::string& result) const {
  return GetXmlValue(result, "s_PhotoPath");
}

std::vector<HostRecord> DataProc::ParseHostList(const std::string& result) {
  std::vector<HostRecord> hosts;
  Json::Value items;
  if (!ReadXmlItems(result, &items)) return hosts;

  std::lock_guard<std::mutex> lock(mutex_);
  const std::string own = HostIdentityLocked();
  ownApplication_ = HostApplyInfo();
  for (const Json::Value& item : items) {
    if (!item.isObject()) continue;  // an item without fields
    const std::string identity = item.get("s_HostIdentity", "").asString();
    if (!identity.empty() && identity == own) ownApplication_ = ApplicationOf(item);
    const std::string verify = item.get("i_VerifyFlag", "").asString();
    if (!verify.empty() && verify != "1") continue;  // unapproved hosts are not listed
    const std::string ip = item.get("s_HostIP", "").asString();
    const std::string port = item.get("s_HostPort", "").asString();
    if (ip.empty() || port.empty()) continue;
    for (const std::string& address : SplitString(ip, ',')) {
      if (address.empty()) continue;
      HostRecord host;
      host.ip = address;
      host.port = static_cast<int>(ParseDecimal(port));
      host.identity = identity;
      hosts.push_back(host);
    }
  }
  return hosts;
}

HostApplyInfo DataProc::ApplicationOf(const Json::Value& item) {
  HostApplyInfo info;
  info.verifyFlag = static_cast<int>(ParseDecimal(item.get("i_VerifyFlag", "").asString()));
  info.applicant = item.get("s_ApplyPerson", "").asString();
  info.department = item.get("s_Dept", "").asString();
  info.phone = item.get("s_ApplyPersonPhone", "").asString();
  info.memo = item.get("s_Memo", "").asString();
  return info;
}

HostApplyInfo DataProc::ParseHostApplication(const std::string& itemXml) {
  Json::Value items = XmlItemsToJson(itemXml);  // the item itself when it is the root
  return ApplicationOf(items.empty() ? Json::Value() : items[0]);
}

HostApplyInfo DataProc::GetHostApplyInfo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ownApplication_;
}

std::string DataProc::GetHostIdentity() {
  std::lock_guard<std::mutex> lock(mutex_);
  return HostIdentityLocked();
}

std::string DataProc::HostIdentityLocked() {
  if (hostIdentity_.empty()) {
    const std::string disk = facts_->DiskSerial();
    const std::string cpu = facts_->CpuId();
    hostIdentity_ = ComputeHostIdentity(cpu, disk);
  }
  return hostIdentity_;
}

std::vector<std::string> DataProc::GetAdapterAddresses() const {
  return facts_->AdapterAddresses();
}

std::string DataProc::GetHostName() const { return facts_->HostName(); }

}  // namespace vantu
