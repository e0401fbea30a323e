#pragma once

#include "runtime/xpcom/nsISupports.h"
#include "runtime/xpcom/nsStringAPI.h"

// What the user interface hands to the host checks: the component calls it
// on the main thread with each check's outcome. Results are ignored.
class nsIVantuHostCallback : public nsISupports {
 public:
  static constexpr nsIID kIID = {0x26543c5a, 0xad2a, 0x4c5a, {0x94, 0x4c, 0xda, 0xfc, 0x34, 0x30, 0x4d, 0x47}};

  // An online check ended (identity empty: no host reached), or an offline
  // login succeeded (identity "Offline").
  virtual nsresult OnHostCheckResult(const nsAString& identity) = 0;
  // The heartbeat to the host failed; the argument is always 0.
  virtual nsresult OnHostLost(int32_t reason) = 0;
  virtual nsresult OnOfflineLoginFailed(const nsAString& message) = 0;
  // An online check found a host and handed it the account.
  virtual nsresult OnHostConnected(const nsAString& identity) = 0;

 protected:
  ~nsIVantuHostCallback() = default;
};
