#pragma once

#include <memory>

#include "component/RuntimeWaitPump.h"
#include "component/hostclient/HPSocketClient.h"
#include "component/hostclient/LoginAccount.h"
#include "runtime/xpcom/ComPtr.h"
#include "runtime/xpcom/nsITimer.h"

class nsIVantuHostCallback;

namespace vantu {

// The host client with the wait it uses. Shared: a host check still running
// on its worker keeps it alive after the component has let go of it.
struct HostLink {
  RuntimeWaitPump pump;
  HPSocketClient client{pump};
};

// What the component keeps for the whole process beside its object: the
// host client, the heartbeat timer, the user interface's last callback and
// the current login. Made with the object and ended with it; main thread only (the
// host-check workers get copies of what they need).
struct ComponentState {
  std::shared_ptr<HostLink> hostLink;
  ComPtr<nsITimer> hostCheckTimer;  // null when the runtime has no timer
  ComPtr<nsIVantuHostCallback> hostCallback;
  LoginAccount loginAccount;

  // The process's state; Start makes it, Stop ends it (null in between).
  static ComponentState* Get();
  static void Start();
  static void Stop();
};

}  // namespace vantu
