#pragma once

#include "component/hostclient/LoginAccount.h"
#include "runtime/xpcom/ComPtr.h"
#include "runtime/xpcom/nsITimer.h"

class nsIVantuHostCallback;

namespace vantu {

// What the component keeps for the whole process beside its object: the
// heartbeat timer, the user interface's last callback and the current
// login. Made with the object and ended with it; main thread only (the
// host-check workers get copies of what they need).
struct ComponentState {
  ComPtr<nsITimer> hostCheckTimer;  // null when the runtime has no timer
  ComPtr<nsIVantuHostCallback> hostCallback;
  LoginAccount loginAccount;

  // Hands `account` to the connected host for storage (no answer awaited).
  void StoreAccountOnHost(const LoginAccount& account);

  // The process's state; Start makes it, Stop ends it (null in between).
  static ComponentState* Get();
  static void Start();
  static void Stop();
};

}  // namespace vantu
