#pragma once

#include <memory>

#include "component/RuntimeWaitPump.h"
#include "component/hostclient/HPSocketClient.h"
#include "component/hostclient/LoginAccount.h"
#include "runtime/xpcom/ComPtr.h"
#include "runtime/xpcom/nsITimer.h"

class nsIVantuHostCallback;

namespace vantu {

class DataProc;
class WebServiceClient;

// The host client with the wait it uses. Shared: a host check still running
// on its worker keeps it alive after the component has let go of it.
struct HostLink {
  RuntimeWaitPump pump;
  HPSocketClient client{pump};
};

// What the component's object keeps beside it for the host checks: the
// pieces it was handed (the data process unit and the cloud client, which
// must outlive every check), the host client, the heartbeat timer, the user
// interface's last callback and the current login. Made with the object and
// ended with it; main thread only (the host-check workers get copies of what
// they need). Held shared, so that a check's completion that reaches the
// main thread after the object has ended finds it gone (a weak reference).
struct ComponentState {
  ComponentState(DataProc* dataProc, WebServiceClient* cloudClient);
  // Disarms the heartbeat and closes the host connection: a check still
  // running finds its connection gone and ends at once.
  ~ComponentState();

  ComponentState(const ComponentState&) = delete;
  ComponentState& operator=(const ComponentState&) = delete;

  DataProc* const dataProc;
  WebServiceClient* const cloudClient;
  const std::shared_ptr<HostLink> hostLink;
  const ComPtr<nsITimer> hostCheckTimer;  // null when the runtime has no timer
  ComPtr<nsIVantuHostCallback> hostCallback;
  LoginAccount loginAccount;
};

}  // namespace vantu
