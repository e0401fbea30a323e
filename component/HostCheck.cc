/*
 * Runs the component's online and offline host checks on worker threads and brings each result
 * back to the main thread. A check task is built on the main thread from the shared state, copying
 * out the host link, data process unit and other pointers its worker needs, and then runs on a
 * fresh runtime thread. There it connects through the host client and posts a result task to the
 * main thread, carrying a weak reference to the state and the worker thread. The result task runs
 * the completion only while the state still lives, then shuts the worker down. A successful online
 * completion arms the repeating heartbeat, which reports a lost host once and cancels itself.
 */
#include "component/HostCheck.h"

#include <glog/logging.h>

#include "cloud/CloudCommand.h"
#include "component/ComponentState.h"
#include "component/ComponentText.h"
#include "component/ComponentTimetable.h"
#include "component/HostPins.h"
#include "component/LocalHostService.h"
#include "component/nsIVantuHostCallback.h"
#include "discovery/BroadcastClient.h"
#include "protocol/TerminalProtocol.h"
#include "runtime/glue/nsRunnable.h"
#include "runtime/xpcom/nsIFile.h"
#include "runtime/xpcom/nsIProperties.h"
#include "runtime/xpcom/nsXPCOM.h"

namespace vantu {
namespace {

// The identity given to every host the offline probe finds, since a broadcast answer carries none;
// on a verified account it is the text handed to OnHostCheckResult.
constexpr char kOfflineIdentity[] = "Offline";
// The user-facing texts are GBK bytes, the narrow form ToWide turns back into the interface's
// UTF-16 in OnOfflineCheckDone.
constexpr char kNoOfflineHost[] = "\xce\xb4\xbc\xec\xb2\xe2\xb5\xbd\xc0\xeb\xcf\xdf\xd6\xf7\xbb\xfa";  // 未检测到离线主机
constexpr char kNoOfflineAccount[] =
    "\xd4\xdd\xce\xde\xc0\xeb\xcf\xdf\xd5\xcb\xba\xc5\xa3\xac\xc7\xeb\xd4\xda\xcf\xdf\xb5\xc7\xc2\xbc";  // 暂无离线账号，请在线登录
constexpr char kWrongPassword[] = "\xc3\xdc\xc2\xeb\xb4\xed\xce\xf3";                          // 密码错误
constexpr char kNoOfflineData[] =
    "\xd4\xdd\xce\xde\xc0\xeb\xcf\xdf\xca\xfd\xbe\xdd\xa3\xac\xc7\xeb\xd4\xda\xcf\xdf\xb5\xc7\xc2\xbc";  // 暂无离线数据，请在线登录
constexpr char kDirectoryServiceContract[] = "@mozilla.org/file/directory_service;1";
// The offline search's answers tried at most, when hosts are refused for
// their keys.
constexpr size_t kOfflineHostsTried = 4;

// Null when the service manager or the thread manager service cannot be had; every caller then
// does nothing.
ComPtr<nsIThreadManager> ThreadManager() {
  ComPtr<nsIServiceManager> services;
  ComPtr<nsIThreadManager> threads;
  if (NS_SUCCEEDED(NS_GetServiceManager(services.StartAssignment()))) {
    services->GetServiceByContractID(NS_THREADMANAGER_CONTRACTID, NS_GET_IID(nsIThreadManager),
                                     threads.ReceiveVoid());
  }
  return threads;
}

// The result tasks keep this thread so the main thread can shut it down; when none is returned,
// they skip the shutdown.
ComPtr<nsIThread> CurrentThread() {
  ComPtr<nsIThread> current;
  if (ComPtr<nsIThreadManager> threads = ThreadManager()) threads->GetCurrentThread(current.StartAssignment());
  return current;
}

// Hands `task` to the main thread.
void ToMainThread(nsIRunnable* task) {
  ComPtr<nsIThread> main;
  if (ComPtr<nsIThreadManager> threads = ThreadManager()) threads->GetMainThread(main.StartAssignment());
  // Without a main thread the task is never run, and its last reference is dropped by the caller.
  if (main) main->Dispatch(task, nsIEventTarget::DISPATCH_NORMAL);
}

// A new thread running `task`; false when no thread can be made.
bool RunOnNewThread(nsIRunnable* task) {
  ComPtr<nsIThreadManager> threads = ThreadManager();
  ComPtr<nsIThread> worker;
  // Any failure returns false, so StartOnlineCheck can run the completion directly.
  if (!threads || NS_FAILED(threads->NewThread(0, 0, worker.StartAssignment())) || !worker) return false;
  if (NS_SUCCEEDED(worker->Dispatch(task, nsIEventTarget::DISPATCH_NORMAL))) return true;
  worker->Shutdown();  // no task will ever end it
  return false;
}

// The profile folder's path as the file system names it (Linux paths are
// bytes: they are not recoded).
std::string ProfileFolder() {
  ComPtr<nsIServiceManager> services;
  ComPtr<nsIProperties> directories;
  ComPtr<nsIFile> folder;
  // An empty path comes back whenever the service manager, the directory service or its "ProfD"
  // entry is unavailable; RequestDatabase then receives "".
  if (NS_FAILED(NS_GetServiceManager(services.StartAssignment()))) return std::string();
  services->GetServiceByContractID(kDirectoryServiceContract, NS_GET_IID(nsIProperties), directories.ReceiveVoid());
  if (!directories || NS_FAILED(directories->Get("ProfD", NS_GET_IID(nsIFile), folder.ReceiveVoid()))) {
    return std::string();
  }
  nsCString path;
  folder->GetNativePath(path);
  return path.Value();
}

// Carries an online check's result to the main thread. The state is held weakly so that a
// component that ended meanwhile is not touched, and the worker thread it ran on is held so it can
// be shut down here.
class HostCheckResultTask final : public nsRunnable {
 public:
  HostCheckResultTask(std::weak_ptr<ComponentState> state, HostRecord host, ComPtr<nsIThread> worker)
      : state_(std::move(state)), host_(std::move(host)), worker_(std::move(worker)) {}
  nsresult Run() override {
    std::shared_ptr<ComponentState> state = state_.lock();
    if (state) {
      // Run inside the wait of another host-client operation of this thread
      // (the heartbeat's), the completion could not hand the account over:
      // it goes back to the main thread's queue once that operation has ended.
      ComPtr<nsIRunnable> again(this);
      if (state->hostLink->client.RunAfterOperation([again] { ToMainThread(again.get()); })) return NS_OK;
      OnHostCheckDone(*state, host_);
    }
    // Shut down even when the state has ended, so the worker does not outlive its check.
    if (worker_) worker_->Shutdown();
    return NS_OK;
  }

 private:
  const std::weak_ptr<ComponentState> state_;
  const HostRecord host_;
  const ComPtr<nsIThread> worker_;
};

// The constructor runs on the main thread and copies out what Run needs, so the worker never reads
// the state itself.
class HostCheckTask final : public nsRunnable {
 public:
  explicit HostCheckTask(const std::shared_ptr<ComponentState>& state)
      : state_(state), link_(state->hostLink), dataProc_(state->dataProc), cloudClient_(state->cloudClient) {}
  nsresult Run() override {
    LOG(INFO) << "Check cache host";
    // Hosts named by the cache or the cloud are met over TLS and pinned.
    HostPins pins(*dataProc_);
    // The policy refers to `pins`, which is declared before it and so outlives it; both must last
    // through every connect call below.
    const std::unique_ptr<HostKeyPolicy> keys = pins.OnlinePolicy();
    HostRecord host = dataProc_->GetLastHost();
    if (!host.ip.empty()) {
      link_->client.ConnectToHost(host, keys.get());
      // Replaced by what the client reports as current, so an unreachable or refused host leaves
      // an empty ip. That empty ip is what sends the check on to the cloud's list.
      host = link_->client.CurrentHost();
    }
    if (host.ip.empty()) {
      const std::string list = CallCloudCommand(*dataProc_, *cloudClient_, "HostMachine.GetList",
                                                {{"CompanyID", dataProc_->GetCompanyId()}});
      link_->client.ConnectToHosts(dataProc_->ParseHostList(list), keys.get());
      host = link_->client.CurrentHost();
    }
    // When both the cached host and the list fail, an empty record is delivered; OnHostCheckDone
    // then stops the local host service if this terminal is the host machine.
    DeliverHostCheckResult(state_, host);
    return NS_OK;
  }

 private:
  const std::weak_ptr<ComponentState> state_;  // handed on to the result, never used here
  const std::shared_ptr<HostLink> link_;
  DataProc* const dataProc_;
  WebServiceClient* const cloudClient_;
};

class OfflineHostCheckResultTask final : public nsRunnable {
 public:
  OfflineHostCheckResultTask(std::weak_ptr<ComponentState> state, uint8_t code, std::string message,
                             ComPtr<nsIThread> worker)
      : state_(std::move(state)), code_(code), message_(std::move(message)), worker_(std::move(worker)) {}
  nsresult Run() override {
    if (std::shared_ptr<ComponentState> state = state_.lock()) OnOfflineCheckDone(*state, code_, message_);
    if (worker_) worker_->Shutdown();
    return NS_OK;
  }

 private:
  const std::weak_ptr<ComponentState> state_;
  const uint8_t code_;
  const std::string message_;
  const ComPtr<nsIThread> worker_;
};

// The account and probe setting are copied at construction on the main thread, so changes made
// after the check starts do not reach it.
class OfflineHostCheckTask final : public nsRunnable {
 public:
  explicit OfflineHostCheckTask(const std::shared_ptr<ComponentState>& state)
      : state_(state),
        link_(state->hostLink),
        account_(state->loginAccount),
        dataProc_(state->dataProc),
        probeAddresses_(state->dataProc->GetSetting("ProbeAddresses")) {}
  nsresult Run() override {
    // Offices whose terminals sit on another subnet, and tests on one
    // machine, name the host's addresses; otherwise every adapter's
    // broadcast address is probed.
    BroadcastClient discovery = BroadcastClient::ForSetting(probeAddresses_);
    // Whoever answers a broadcast hears the account only when it shows the
    // key of a host met online (a host refused, the next answer is tried); a
    // terminal that has met none keeps the plain link and the first answer.
    HostPins pins(*dataProc_);
    std::unique_ptr<HostKeyPolicy> keys;
    if (pins.Any()) {
      keys = pins.OfflinePolicy();
    } else {
      LOG(WARNING) << "No host key pinned yet (never online with a host of this version): offline login over "
                      "the plain link";
    }
    std::vector<BroadcastClient::Answer> refused;
    HostRecord host;
    // The loop ends when a host connects, when no answer comes (empty address), when there is no
    // policy (only the first answer is tried), or once four answers were tried. Example: with pins
    // and every answer refused, `refused` grows 1, 2, 3, 4 and the fourth refusal stops the loop.
    do {
      discovery.Probe(refused);
      host = HostRecord{discovery.hostAddress(), discovery.hostPort(), kOfflineIdentity};
      if (host.ip.empty()) break;
      link_->client.ConnectToHost(host, keys.get());
      // Pushed even on success; the loop ends then anyway.
      refused.push_back({host.ip, host.port});
      host = link_->client.CurrentHost();
    } while (host.ip.empty() && keys && refused.size() < kOfflineHostsTried);
    // Stays 0 when no host was reached, and the message is then chosen by OfflineMessageOf from
    // that 0.
    uint8_t code = 0;
    if (!host.ip.empty()) {
      code = link_->client.VerifyAccount(account_);
      // The database is asked for only after a verified account, into the profile folder, which
      // may be "".
      if (code == kResultVerified) link_->client.RequestDatabase(ProfileFolder());
    }
    // CurrentThread here is this worker, so the result task shuts it down from the main thread.
    ComPtr<nsIRunnable> result(
        new OfflineHostCheckResultTask(state_, code, OfflineMessageOf(code, host.identity), CurrentThread()));
    ToMainThread(result.get());
    return NS_OK;
  }

 private:
  const std::weak_ptr<ComponentState> state_;  // handed on to the result, never used here
  const std::shared_ptr<HostLink> link_;
  const LoginAccount account_;
  DataProc* const dataProc_;
  const std::string probeAddresses_;
};

// Does nothing while the user interface has set no callback.
void CallBack(ComponentState& state, const std::function<void(nsIVantuHostCallback&)>& call) {
  if (state.hostCallback) call(*state.hostCallback.get());
}

}  // namespace

// Must be called on the thread that ran the check: it captures that thread for shutdown.
void DeliverHostCheckResult(std::weak_ptr<ComponentState> state, const HostRecord& host) {
  ComPtr<nsIRunnable> result(new HostCheckResultTask(std::move(state), host, CurrentThread()));
  ToMainThread(result.get());
}

// `closure` is the raw state pointer given in OnHostCheckDone, so the timer must be cancelled
// (StopHostChecks) before the state ends.
void OnHostHeartbeat(nsITimer* timer, void* closure) {
  auto* state = static_cast<ComponentState*>(closure);
  // A check in progress is testing the link itself; its result decides.
  if (state->hostLink->client.Busy()) return;
  // An answered identification keeps the timer running for the next period.
  if (state->hostLink->client.SendAuthorize()) return;
  LOG(WARNING) << "Regularly check the host failure";
  CallBack(*state, [](nsIVantuHostCallback& callback) { callback.OnHostLost(0); });
  // Cancelled so the loss is reported once; only a later successful online check arms it again.
  timer->Cancel();
}

// Verified returns the host's identity, which is "Offline" for the probe; every code not named
// here, including a failed probe's, gets the no-host message.
std::string OfflineMessageOf(uint8_t code, const std::string& hostIdentity) {
  switch (code) {
    case kResultVerified: return hostIdentity;
    case kResultNoSuchAccount: return kNoOfflineAccount;
    case kResultWrongPassword: return kWrongPassword;
    case kResultNoOfflineData: return kNoOfflineData;
    default: return kNoOfflineHost;
  }
}

void StartOnlineCheck(const std::shared_ptr<ComponentState>& state) {
  ComPtr<nsIRunnable> task(new HostCheckTask(state));
  if (!RunOnNewThread(task.get())) {
    LOG(ERROR) << "Create host-check thread failure";
    // Without a worker the completion runs at once with an empty host, so the user interface still
    // hears OnHostCheckResult, with an empty identity.
    OnHostCheckDone(*state, HostRecord());
  }
}

void StartOfflineCheck(const std::shared_ptr<ComponentState>& state) {
  ComPtr<nsIRunnable> task(new OfflineHostCheckTask(state));
  // Unlike the online check, a failure here calls no callback at all.
  if (!RunOnNewThread(task.get())) LOG(ERROR) << "Create host-check thread failure";
}

void StopHostChecks(ComponentState& state) {
  if (state.hostCheckTimer) state.hostCheckTimer->Cancel();
  state.hostLink->client.Stop();
}

// OnHostCheckResult always comes first, on failure too. Only a found host gets the account, is
// saved as LastIP, LastPort and lastIdentity, and gets the heartbeat. The result of VerifyAccount
// is not looked at.
void OnHostCheckDone(ComponentState& state, const HostRecord& host) {
  nsString identity(ToWide(host.identity));
  CallBack(state, [&](nsIVantuHostCallback& callback) { callback.OnHostCheckResult(identity); });
  DataProc* dataProc = state.dataProc;
  if (host.ip.empty()) {
    if (dataProc->IsHostMachine()) StopLocalHostService();
    return;
  }
  state.hostLink->client.VerifyAccount(state.loginAccount);
  CallBack(state, [&](nsIVantuHostCallback& callback) { callback.OnHostConnected(identity); });
  dataProc->SaveUserConfig("LastIP", host.ip);
  dataProc->SaveUserConfig("LastPort", std::to_string(host.port));
  dataProc->SaveUserConfig("lastIdentity", host.identity);
  if (state.hostCheckTimer) {
    // The period is scaled milliseconds, e.g. 60000 at a scale of one, passed as the timer's
    // 32-bit delay.
    state.hostCheckTimer->InitWithFuncCallback(OnHostHeartbeat, &state,
                                               static_cast<uint32_t>(timing::HostHeartbeatPeriod().count()),
                                               nsITimer::TYPE_REPEATING_SLACK);
  }
}

// Verified reports the message as the host's identity through OnHostCheckResult; any other code
// reports it as the failure text. Nothing is saved and no heartbeat is armed.
void OnOfflineCheckDone(ComponentState& state, uint8_t code, const std::string& message) {
  nsString text(ToWide(message));
  if (code == kResultVerified) {
    CallBack(state, [&](nsIVantuHostCallback& callback) { callback.OnHostCheckResult(text); });
  } else {
    CallBack(state, [&](nsIVantuHostCallback& callback) { callback.OnOfflineLoginFailed(text); });
  }
}

}  // namespace vantu
