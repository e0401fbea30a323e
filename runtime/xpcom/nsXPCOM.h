#pragma once

#include "runtime/xpcom/nsIComponentManager.h"

// The runtime's two managers, each with one reference for the caller;
// NS_ERROR_NOT_INITIALIZED before the runtime has started or after it ended.
extern "C" {
nsresult NS_GetServiceManager(nsIServiceManager** result);
nsresult NS_GetComponentManager(nsIComponentManager** result);
}
