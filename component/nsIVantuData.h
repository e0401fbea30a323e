#pragma once

#include <cstdint>

#include "component/nsIVantuHostCallback.h"
#include "runtime/xpcom/nsISupports.h"
#include "runtime/xpcom/nsStringAPI.h"

// The component's interface as the user interface calls it, on the main
// thread. Every method answers NS_OK and carries problems in its results,
// except Reserved. The last parameter of a method with a result receives it.
class nsIVantuData : public nsISupports {
 public:
  // The interface ID is the class ID.
  static constexpr nsIID kIID = {0x936c916d, 0x78b2, 0x42be, {0xba, 0xd5, 0xf1, 0x10, 0xe8, 0xbc, 0x26, 0xff}};

  virtual nsresult IsHost(bool* result) = 0;
  virtual nsresult GetLoginUrl(nsAString& result) = 0;
  virtual nsresult GetMainUrl(nsAString& result) = 0;
  virtual nsresult SetConfigValue(const nsAString& key, const nsAString& value, bool* result) = 0;
  virtual nsresult SaveConfig(bool* result) = 0;
  virtual nsresult GetCompanyId(nsAString& result) = 0;
  virtual nsresult Reserved(const nsAString& unused) = 0;
  virtual nsresult SetLoginAccount(const nsAString& userName, const nsAString& password,
                                   const nsAString& loginId) = 0;
  virtual nsresult GetSavedPassword(const nsAString& userName, nsAString& result) = 0;
  virtual nsresult GetLastUser(nsAString& result) = 0;
  virtual nsresult GetLastUserAvatar(nsAString& result) = 0;
  virtual nsresult GetSavedUserNames(nsAString& result) = 0;
  virtual nsresult StartHostService(nsIVantuHostCallback* callback) = 0;
  virtual nsresult CheckHost(nsIVantuHostCallback* callback) = 0;
  virtual nsresult CheckOfflineHost(nsIVantuHostCallback* callback) = 0;
  virtual nsresult StopHostCheck() = 0;
  virtual nsresult RegisterHost(const nsAString& info, nsAString& message, bool* result) = 0;
  virtual nsresult FindPassword(const nsAString& info, nsAString& message, bool* result) = 0;
  virtual nsresult StopHostService() = 0;
  virtual nsresult GetLocalHostInfo(nsAString& result) = 0;
  virtual nsresult GetSystemConfigTime(nsAString& result) = 0;
  virtual nsresult GetUserAvatar(const nsAString& userName, nsAString& result) = 0;
  virtual nsresult DeleteXulConfigFiles(const nsAString& profile) = 0;
  virtual nsresult JsLog(const nsAString& text) = 0;
  virtual nsresult GetRegionConfig(const nsAString& itemCode, nsAString& result) = 0;
  virtual nsresult GetCommonConfig(const nsAString& itemCode, nsAString& result) = 0;
  virtual nsresult GetOfflineDataCommand(int16_t kind, nsAString& input, nsAString& url) = 0;
  virtual nsresult SetCompanyKey(const nsAString& key) = 0;

 protected:
  ~nsIVantuData() = default;
};

// The class ID (equal to the interface ID), the contract ID, and the
// category entry through which the runtime finds the component.
constexpr nsCID kVantuDataCid = nsIVantuData::kIID;
constexpr char kVantuDataContractId[] = "@vantu.org/pelmo;1";
constexpr char kVantuDataCategory[] = "my-category";
constexpr char kVantuDataCategoryEntry[] = "my-key";
