#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "component/ComponentState.h"
#include "config/DataProc.h"

class nsITimer;
class nsIVantuHostCallback;

namespace vantu {

// The host checks of the component. Each check runs on a new runtime thread
// of its own and hands its result to the main thread, where the completion
// calls the user interface's callback and the worker thread is shut down.
//
// Online (StartOnlineCheck): the cached host first, else the company's host
// list from the cloud; the host found gets the current account for storage
// and is remembered, and a heartbeat watches it (timing::HostHeartbeatPeriod()).
// Offline (StartOfflineCheck): the host that answers the discovery probe
// verifies the account, and on success hands over its offline database,
// written into the profile folder.
//
// Main thread only, on the component's state (component/ComponentState.h).
// Workers touch only the host client, the data process unit and the cloud
// client the state was handed, never the component's object or the state.

void StartOnlineCheck(const std::shared_ptr<ComponentState>& state);
void StartOfflineCheck(const std::shared_ptr<ComponentState>& state);
// Disarms the heartbeat and closes the host connection.
void StopHostChecks(ComponentState& state);

// Hands an online check's result from its worker thread to the main
// thread, where the completion runs and then shuts the worker down (nothing
// runs when the state has ended meanwhile). When the result arrives while
// the main thread waits inside another host-client operation (the
// heartbeat's), the completion runs once that operation has ended, so that
// the account reaches the host.
void DeliverHostCheckResult(std::weak_ptr<ComponentState> state, const HostRecord& host);

// The heartbeat timer's callback (main thread; `closure` is the state): one
// identification exchange with the host, skipped while a check uses the
// client; a failure is reported once (onHostLost) and stops the timer.
void OnHostHeartbeat(nsITimer* timer, void* closure);

// The completions, on the main thread (also called directly when a worker
// thread cannot be made).
void OnHostCheckDone(ComponentState& state, const HostRecord& host);
void OnOfflineCheckDone(ComponentState& state, uint8_t code, const std::string& message);

// The message of an offline check's result code.
std::string OfflineMessageOf(uint8_t code, const std::string& hostIdentity);

}  // namespace vantu
