#pragma once

#include <memory>

#include "component/nsIVantuData.h"
#include "runtime/xpcom/SupportsImpl.h"

namespace vantu {

class DataProc;
class WebServiceClient;
struct ComponentState;

// The component's one object. Created on the first request for its class
// and used on the runtime's main thread only; it lives until the last
// reference goes, normally at the runtime's end. It is where the component
// is put together: the process's DataProc and WebServiceClient are taken
// here, once, and handed to the pieces that need them.
class nsVantuData final : public nsIVantuData {
  VANTU_DECL_REFCOUNTING(nsVantuData)

 public:
  // The single object, created on first use (null when it cannot be made).
  // The caller adds its own reference.
  static nsVantuData* GetInstance();

  nsresult QueryInterface(const nsIID& iid, void** result) override;

  nsresult IsHost(bool* result) override;
  nsresult GetLoginUrl(nsAString& result) override;
  nsresult GetMainUrl(nsAString& result) override;
  nsresult SetConfigValue(const nsAString& key, const nsAString& value, bool* result) override;
  nsresult SaveConfig(bool* result) override;
  nsresult GetCompanyId(nsAString& result) override;
  nsresult Reserved(const nsAString& unused) override;
  nsresult SetLoginAccount(const nsAString& userName, const nsAString& password,
                           const nsAString& loginId) override;
  nsresult GetSavedPassword(const nsAString& userName, nsAString& result) override;
  nsresult GetLastUser(nsAString& result) override;
  nsresult GetLastUserAvatar(nsAString& result) override;
  nsresult GetSavedUserNames(nsAString& result) override;
  nsresult StartHostService(nsIVantuHostCallback* callback) override;
  nsresult CheckHost(nsIVantuHostCallback* callback) override;
  nsresult CheckOfflineHost(nsIVantuHostCallback* callback) override;
  nsresult StopHostCheck() override;
  nsresult RegisterHost(const nsAString& info, nsAString& message, bool* result) override;
  nsresult FindPassword(const nsAString& info, nsAString& message, bool* result) override;
  nsresult StopHostService() override;
  nsresult GetLocalHostInfo(nsAString& result) override;
  nsresult GetSystemConfigTime(nsAString& result) override;
  nsresult GetUserAvatar(const nsAString& userName, nsAString& result) override;
  nsresult DeleteXulConfigFiles(const nsAString& profile) override;
  nsresult JsLog(const nsAString& text) override;
  nsresult GetRegionConfig(const nsAString& itemCode, nsAString& result) override;
  nsresult GetCommonConfig(const nsAString& itemCode, nsAString& result) override;
  nsresult GetOfflineDataCommand(int16_t kind, nsAString& input, nsAString& url) override;
  nsresult SetCompanyKey(const nsAString& key) override;

 private:
  nsVantuData();
  ~nsVantuData();

  // Makes the company ID known: the one stored in the configuration, else
  // the cloud's answer for the company key ("0" when that fails).
  void LoadCompanyId();

  SingleThreadRefCount refCount_;
  // The process's own, put together here; they outlive the object.
  DataProc* const dataProc_;
  WebServiceClient* const cloudClient_;
  std::shared_ptr<ComponentState> state_;
  bool stopRequested_ = false;
};

// The class entry's constructor: no aggregation, the single object, asked
// for `iid`.
nsresult VantuDataConstructor(nsISupports* outer, const nsIID& iid, void** result);

}  // namespace vantu
