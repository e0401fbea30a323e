#include "component/nsVantuData.h"

#include <glog/logging.h>

#include <cstdlib>
#include <memory>

#include "cloud/CloudCommand.h"
#include "cloud/WebServiceClient.h"
#include "component/CloudMethods.h"
#include "component/ComponentLog.h"
#include "component/ComponentState.h"
#include "component/ComponentText.h"
#include "component/HostCheck.h"
#include "component/LocalHostService.h"
#include "config/DataProc.h"
#include "document/XmlDocument.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

nsVantuData* gInstance = nullptr;

}  // namespace

nsVantuData* nsVantuData::GetInstance() {
  if (gInstance == nullptr) gInstance = new (std::nothrow) nsVantuData();
  return gInstance;
}

nsresult VantuDataConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer != nullptr) return NS_ERROR_NO_AGGREGATION;
  nsVantuData* object = nsVantuData::GetInstance();
  if (object == nullptr) return NS_ERROR_OUT_OF_MEMORY;
  // The first requester's QueryInterface holds the new object's first
  // reference; a request for an interface it lacks leaves it unreferenced.
  object->AddRef();
  const nsresult rv = object->QueryInterface(iid, result);
  object->Release();
  return rv;
}

namespace {

// The process's data process unit, after the component's log is set up.
DataProc* StartComponent() {
  InitComponentLogging();
  LOG(INFO) << "Init XPCOM";
  // The key the user chose, kept in the user's own folder, before the program's.
  return DataProc::Instance(CompanyKeyPlace::kUserFirst);
}

}  // namespace

nsVantuData::nsVantuData()
    : dataProc_(StartComponent()),
      cloudClient_(WebServiceClient::Instance()),
      state_(std::make_shared<ComponentState>(dataProc_, cloudClient_)) {
  LoadCompanyId();
}

nsVantuData::~nsVantuData() {
  state_.reset();
  if (stopRequested_) StopHostService();
  gInstance = nullptr;
  ShutdownComponentLogging();
}

nsresult nsVantuData::QueryInterface(const nsIID& iid, void** result) {
  return QueryInterfaceOf<nsVantuData, nsIVantuData, nsIVantuData>(this, iid, result);
}

void nsVantuData::LoadCompanyId() {
  const std::string stored = dataProc_->LoadLastCompanyId();
  if (std::atoi(stored.c_str()) != 0) return;
  LOG(INFO) << "Load company ID";
  const std::string result =
      CallCloudCommand(*dataProc_, *cloudClient_, "Company.GetCompanyIdByKey",
                       {{"s_CompanyKey", dataProc_->GetCompanyKey()}});
  if (result.empty()) {
    dataProc_->SetCompanyId("0");
    LOG(ERROR) << "Network error, webservice access failure";
    return;
  }
  const std::string id = GetXmlValue(result, "ID");
  if (id.empty()) {
    dataProc_->SetCompanyId("0");
    LOG(ERROR) << "Load ID company error: " << GetResultError(result);
    return;
  }
  dataProc_->SetCompanyId(id);
  dataProc_->SaveUserConfig("LastCompanyID", id);
}

nsresult nsVantuData::GetCompanyId(nsAString& result) {
  LoadCompanyId();
  SetWide(result, dataProc_->GetCompanyId());
  return NS_OK;
}

nsresult nsVantuData::Reserved(const nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }

nsresult nsVantuData::IsHost(bool* result) {
  *result = dataProc_->IsHostMachine();
  return NS_OK;
}

nsresult nsVantuData::GetLoginUrl(nsAString& result) {
  SetWide(result, dataProc_->GetLoginUrl());
  return NS_OK;
}

nsresult nsVantuData::GetMainUrl(nsAString& result) {
  SetWide(result, dataProc_->GetMainUrl());
  return NS_OK;
}

nsresult nsVantuData::SetConfigValue(const nsAString& key, const nsAString& value, bool* result) {
  *result = dataProc_->SaveUserConfig(ToNarrow(key), ToNarrow(value));
  return NS_OK;
}

nsresult nsVantuData::SaveConfig(bool* result) {
  *result = dataProc_->SaveUserConfigFile();
  return NS_OK;
}

nsresult nsVantuData::SetLoginAccount(const nsAString& userName, const nsAString& password,
                                      const nsAString& loginId) {
  LoginAccount& account = state_->loginAccount;
  account.loginId = ToNarrow(loginId);
  account.userName = ToNarrow(userName);
  account.password = ToNarrow(password);
  dataProc_->SaveUser(account.userName, std::string());
  // Without a cloud login ID the account can only be verified offline;
  // with one, the connected host (if any) stores it for later offline logins.
  account.verify = account.loginId.empty();
  if (!account.verify) state_->hostLink->client.VerifyAccount(account);
  return NS_OK;
}

nsresult nsVantuData::GetSavedPassword(const nsAString& userName, nsAString& result) {
  const DataProc::TextMap users = dataProc_->GetUserList();
  const auto found = users.find(ToNarrow(userName));
  SetWide(result, found != users.end() ? found->second : std::string());
  return NS_OK;
}

nsresult nsVantuData::GetLastUser(nsAString& result) {
  const std::string user = dataProc_->GetSetting("LastUser");
  LOG(INFO) << "lastUser:" << user;
  SetWide(result, user);
  return NS_OK;
}

nsresult nsVantuData::GetLastUserAvatar(nsAString& result) {
  const std::string avatar = dataProc_->GetSetting("LastUserAvatar");
  LOG(INFO) << "lastUserAvatar:" << avatar;
  SetWide(result, avatar);
  return NS_OK;
}

nsresult nsVantuData::GetSavedUserNames(nsAString& result) {
  std::string names;
  for (const auto& user : dataProc_->GetUserList()) names += (names.empty() ? "" : ",") + user.first;
  SetWide(result, names);
  return NS_OK;
}

nsresult nsVantuData::DeleteXulConfigFiles(const nsAString& profile) {
  const std::u16string text = nsString::ValueOf(profile);
  const size_t bar = text.find(u'|');
  const std::u16string name = bar == std::u16string::npos ? text : text.substr(0, bar);
  const std::u16string folder = bar == std::u16string::npos ? text : text.substr(bar + 1);
  LOG(INFO) << "Delete xul config files: " << ToNarrow(name) << ToNarrow(folder);
  // The launcher beside the client, started with its arguments as they
  // are: no shell and no quoting, so no name or folder can change the
  // command. Both travel whole, in UTF-8 as the launcher reads them and as
  // file names are written: the narrow GBK form would rename the section
  // and cut a folder at a character GBK cannot hold, naming its parent. It
  // is not waited for; its end is collected in the background.
  const pid_t launcher =
      SpawnProcess({"./Launcher", "/delete", Utf16ToUtf8ReplacingInvalid(name), Utf16ToUtf8ReplacingInvalid(folder)});
  if (launcher > 0) ReapWhenEnded(launcher);
  return NS_OK;
}

nsresult nsVantuData::JsLog(const nsAString& text) {
  LOG(INFO) << "js-log:" << ToNarrow(text);
  return NS_OK;
}

nsresult nsVantuData::SetCompanyKey(const nsAString& key) {
  const std::string narrow = ToNarrow(key);
  if (narrow.empty()) return NS_OK;
  dataProc_->SetCompanyKey(narrow);
  LoadCompanyId();
  return NS_OK;
}

nsresult nsVantuData::StartHostService(nsIVantuHostCallback* callback) {
  state_->hostCallback = callback;
  StartLocalHostService();
  return NS_OK;
}

nsresult nsVantuData::CheckHost(nsIVantuHostCallback* callback) {
  LOG(INFO) << "Check host";
  state_->loginAccount.verify = false;
  state_->hostCallback = callback;
  StartOnlineCheck(state_);
  return NS_OK;
}

nsresult nsVantuData::CheckOfflineHost(nsIVantuHostCallback* callback) {
  LOG(INFO) << "OnOfflineHostCheck";
  state_->hostCallback = callback;
  state_->loginAccount.verify = true;
  StartOfflineCheck(state_);
  return NS_OK;
}

nsresult nsVantuData::StopHostCheck() {
  StopHostChecks(*state_);
  return NS_OK;
}

nsresult nsVantuData::StopHostService() {
  LOG(INFO) << "Stop host service";
  stopRequested_ = true;
  if (!dataProc_->IsHostMachine()) return NS_OK;
  StopLocalHostService();
  // While the host service is down on purpose, no launcher may start a
  // client here: the launcher's own lock is held until the process ends.
  static std::unique_ptr<NamedMutex> launcherLock;
  if (!launcherLock || !launcherLock->held()) {
    launcherLock = std::make_unique<NamedMutex>(NamedMutex::Create(kLauncherMutexName));
  }
  return NS_OK;
}

nsresult nsVantuData::RegisterHost(const nsAString& info, nsAString& message, bool* result) {
  std::string text;
  *result = CloudMethods(*dataProc_, *cloudClient_).RegisterHost(ToNarrow(info), &text);
  SetWide(message, text);
  return NS_OK;
}

nsresult nsVantuData::FindPassword(const nsAString& info, nsAString& message, bool* result) {
  std::string text;
  *result = CloudMethods(*dataProc_, *cloudClient_).FindPassword(ToNarrow(info), &text);
  SetWide(message, text);
  return NS_OK;
}

nsresult nsVantuData::GetLocalHostInfo(nsAString& result) {
  SetWide(result, CloudMethods(*dataProc_, *cloudClient_).GetLocalHostInfo());
  return NS_OK;
}

nsresult nsVantuData::GetSystemConfigTime(nsAString& result) {
  SetWide(result, CloudMethods(*dataProc_, *cloudClient_).GetSystemConfigTime());
  return NS_OK;
}

nsresult nsVantuData::GetUserAvatar(const nsAString& userName, nsAString& result) {
  SetWide(result, CloudMethods(*dataProc_, *cloudClient_).GetUserAvatar(ToNarrow(userName)));
  return NS_OK;
}

nsresult nsVantuData::GetRegionConfig(const nsAString& itemCode, nsAString& result) {
  SetWide(result, CloudMethods(*dataProc_, *cloudClient_).GetRegionConfig(ToNarrow(itemCode)));
  return NS_OK;
}

nsresult nsVantuData::GetCommonConfig(const nsAString& itemCode, nsAString& result) {
  SetWide(result, CloudMethods(*dataProc_, *cloudClient_).GetCommonConfig(ToNarrow(itemCode)));
  return NS_OK;
}

nsresult nsVantuData::GetOfflineDataCommand(int16_t kind, nsAString& input, nsAString& url) {
  std::string inputText;
  std::string urlText;
  if (CloudMethods(*dataProc_, *cloudClient_)
          .GetOfflineDataCommand(kind, state_->loginAccount.loginId, &inputText, &urlText)) {
    SetWide(input, inputText);
    SetWide(url, urlText);
  }
  return NS_OK;
}

}  // namespace vantu
