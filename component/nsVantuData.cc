#include "component/nsVantuData.h"

#include <glog/logging.h>

#include <cstdlib>

#include "cloud/CloudCommand.h"
#include "cloud/WebServiceClient.h"
#include "component/ComponentLog.h"
#include "component/ComponentState.h"
#include "component/ComponentText.h"
#include "config/DataProc.h"
#include "document/XmlDocument.h"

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

nsVantuData::nsVantuData() {
  InitComponentLogging();
  LOG(INFO) << "Init XPCOM";
  dataProc_ = DataProc::Instance();
  cloudClient_ = WebServiceClient::Instance();
  ComponentState::Start();
  LoadCompanyId();
  stopRequested_ = false;
}

nsVantuData::~nsVantuData() {
  ComponentState::Stop();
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
      CallCloudCommand("Company.GetCompanyIdByKey", {{"s_CompanyKey", dataProc_->GetCompanyKey()}});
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

// Methods that come with the host checks, the account and settings methods
// and the cloud-backed methods: not there yet, and they say so.
nsresult nsVantuData::IsHost(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::GetLoginUrl(nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::GetMainUrl(nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::SetConfigValue(const nsAString&, const nsAString&, bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::SaveConfig(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::SetLoginAccount(const nsAString&, const nsAString&, const nsAString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
nsresult nsVantuData::GetSavedPassword(const nsAString&, nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::GetLastUser(nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::GetLastUserAvatar(nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::GetSavedUserNames(nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::StartHostService(nsIVantuHostCallback*) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::CheckHost(nsIVantuHostCallback*) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::CheckOfflineHost(nsIVantuHostCallback*) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::StopHostCheck() { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::RegisterHost(const nsAString&, nsAString&, bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::FindPassword(const nsAString&, nsAString&, bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::StopHostService() { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::GetLocalHostInfo(nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::GetSystemConfigTime(nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::GetUserAvatar(const nsAString&, nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::DeleteXulConfigFiles(const nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::JsLog(const nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::GetRegionConfig(const nsAString&, nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::GetCommonConfig(const nsAString&, nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::GetOfflineDataCommand(int16_t, nsAString&, nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult nsVantuData::SetCompanyKey(const nsAString&) { return NS_ERROR_NOT_IMPLEMENTED; }

}  // namespace vantu
