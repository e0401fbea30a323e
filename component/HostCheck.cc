#include "component/HostCheck.h"

#include <glog/logging.h>

#include "cloud/CloudCommand.h"
#include "component/ComponentState.h"
#include "component/ComponentText.h"
#include "component/HostPins.h"
#include "component/LocalHostService.h"
#include "component/nsIVantuHostCallback.h"
#include "discovery/BroadcastClient.h"
#include "platform/Timing.h"
#include "protocol/TerminalProtocol.h"
#include "runtime/glue/nsRunnable.h"
#include "runtime/xpcom/nsIFile.h"
#include "runtime/xpcom/nsIProperties.h"
#include "runtime/xpcom/nsXPCOM.h"

namespace vantu {
namespace {

constexpr char kOfflineIdentity[] = "Offline";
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

// The heartbeat's period: a minute, scaled.
uint32_t HeartbeatMs() { return static_cast<uint32_t>(timing::Scaled(timing::Millis(60000)).count()); }

ComPtr<nsIThreadManager> ThreadManager() {
  ComPtr<nsIServiceManager> services;
  ComPtr<nsIThreadManager> threads;
  if (NS_SUCCEEDED(NS_GetServiceManager(services.StartAssignment()))) {
    services->GetServiceByContractID(NS_THREADMANAGER_CONTRACTID, NS_GET_IID(nsIThreadManager),
                                     threads.ReceiveVoid());
  }
  return threads;
}

ComPtr<nsIThread> CurrentThread() {
  ComPtr<nsIThread> current;
  if (ComPtr<nsIThreadManager> threads = ThreadManager()) threads->GetCurrentThread(current.StartAssignment());
  return current;
}

// Hands `task` to the main thread.
void ToMainThread(nsIRunnable* task) {
  ComPtr<nsIThread> main;
  if (ComPtr<nsIThreadManager> threads = ThreadManager()) threads->GetMainThread(main.StartAssignment());
  if (main) main->Dispatch(task, nsIEventTarget::DISPATCH_NORMAL);
}

// A new thread running `task`; false when no thread can be made.
bool RunOnNewThread(nsIRunnable* task) {
  ComPtr<nsIThreadManager> threads = ThreadManager();
  ComPtr<nsIThread> worker;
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
  if (NS_FAILED(NS_GetServiceManager(services.StartAssignment()))) return std::string();
  services->GetServiceByContractID(kDirectoryServiceContract, NS_GET_IID(nsIProperties), directories.ReceiveVoid());
  if (!directories || NS_FAILED(directories->Get("ProfD", NS_GET_IID(nsIFile), folder.ReceiveVoid()))) {
    return std::string();
  }
  nsCString path;
  folder->GetNativePath(path);
  return path.Value();
}

class HostCheckResultTask final : public nsRunnable {
 public:
  HostCheckResultTask(HostRecord host, ComPtr<nsIThread> worker) : host_(std::move(host)), worker_(std::move(worker)) {}
  nsresult Run() override {
    // Run inside the wait of another host-client operation of this thread
    // (the heartbeat's), the completion could not hand the account over: it
    // goes back to the main thread's queue once that operation has ended.
    ComponentState* state = ComponentState::Get();
    if (state != nullptr && state->hostLink) {
      ComPtr<nsIRunnable> again(this);
      if (state->hostLink->client.RunAfterOperation([again] { ToMainThread(again.get()); })) return NS_OK;
    }
    OnHostCheckDone(host_);
    if (worker_) worker_->Shutdown();
    return NS_OK;
  }

 private:
  const HostRecord host_;
  const ComPtr<nsIThread> worker_;
};

class HostCheckTask final : public nsRunnable {
 public:
  explicit HostCheckTask(std::shared_ptr<HostLink> link) : link_(std::move(link)) {}
  nsresult Run() override {
    LOG(INFO) << "Check cache host";
    DataProc* dataProc = DataProc::Instance();
    // Hosts named by the cache or the cloud are met over TLS and pinned.
    HostPins pins(*dataProc);
    const std::unique_ptr<HostKeyPolicy> keys = pins.OnlinePolicy();
    HostRecord host = dataProc->GetLastHost();
    if (!host.ip.empty()) {
      link_->client.ConnectToHost(host, keys.get());
      host = link_->client.CurrentHost();
    }
    if (host.ip.empty()) {
      const std::string list = CallCloudCommand("HostMachine.GetList", {{"CompanyID", dataProc->GetCompanyId()}});
      link_->client.ConnectToHosts(dataProc->ParseHostList(list), keys.get());
      host = link_->client.CurrentHost();
    }
    DeliverHostCheckResult(host);
    return NS_OK;
  }

 private:
  const std::shared_ptr<HostLink> link_;
};

class OfflineHostCheckResultTask final : public nsRunnable {
 public:
  OfflineHostCheckResultTask(uint8_t code, std::string message, ComPtr<nsIThread> worker)
      : code_(code), message_(std::move(message)), worker_(std::move(worker)) {}
  nsresult Run() override {
    OnOfflineCheckDone(code_, message_);
    if (worker_) worker_->Shutdown();
    return NS_OK;
  }

 private:
  const uint8_t code_;
  const std::string message_;
  const ComPtr<nsIThread> worker_;
};

class OfflineHostCheckTask final : public nsRunnable {
 public:
  OfflineHostCheckTask(std::shared_ptr<HostLink> link, LoginAccount account)
      : link_(std::move(link)), account_(std::move(account)) {}
  nsresult Run() override {
    // Offices whose terminals sit on another subnet, and tests on one
    // machine, name the host's addresses; otherwise every adapter's
    // broadcast address is probed.
    DataProc* dataProc = DataProc::Instance();
    BroadcastClient discovery = BroadcastClient::ForSetting(dataProc->GetSetting("ProbeAddresses"));
    // Whoever answers a broadcast hears the account only when it shows the
    // key of a host met online (a host refused, the next answer is tried); a
    // terminal that has met none keeps the plain link and the first answer.
    HostPins pins(*dataProc);
    std::unique_ptr<HostKeyPolicy> keys;
    if (pins.Any()) {
      keys = pins.OfflinePolicy();
    } else {
      LOG(WARNING) << "No host key pinned yet (never online with a host of this version): offline login over "
                      "the plain link";
    }
    std::vector<BroadcastClient::Answer> refused;
    HostRecord host;
    do {
      discovery.Probe(refused);
      host = HostRecord{discovery.hostAddress(), discovery.hostPort(), kOfflineIdentity};
      if (host.ip.empty()) break;
      link_->client.ConnectToHost(host, keys.get());
      refused.push_back({host.ip, host.port});
      host = link_->client.CurrentHost();
    } while (host.ip.empty() && keys && refused.size() < kOfflineHostsTried);
    uint8_t code = 0;
    if (!host.ip.empty()) {
      code = link_->client.VerifyAccount(account_);
      if (code == kResultVerified) link_->client.RequestDatabase(ProfileFolder());
    }
    ComPtr<nsIRunnable> result(new OfflineHostCheckResultTask(code, OfflineMessageOf(code, host.identity), CurrentThread()));
    ToMainThread(result.get());
    return NS_OK;
  }

 private:
  const std::shared_ptr<HostLink> link_;
  const LoginAccount account_;
};

void CallBack(const std::function<void(nsIVantuHostCallback&)>& call) {
  ComponentState* state = ComponentState::Get();
  if (state != nullptr && state->hostCallback) call(*state->hostCallback.get());
}

}  // namespace

void DeliverHostCheckResult(const HostRecord& host) {
  ComPtr<nsIRunnable> result(new HostCheckResultTask(host, CurrentThread()));
  ToMainThread(result.get());
}

void OnHostHeartbeat(nsITimer* timer, void*) {
  ComponentState* state = ComponentState::Get();
  if (state == nullptr || !state->hostLink) return;
  // A check in progress is testing the link itself; its result decides.
  if (state->hostLink->client.Busy()) return;
  if (state->hostLink->client.SendAuthorize()) return;
  LOG(WARNING) << "Regularly check the host failure";
  CallBack([](nsIVantuHostCallback& callback) { callback.OnHostLost(0); });
  timer->Cancel();
}

std::string OfflineMessageOf(uint8_t code, const std::string& hostIdentity) {
  switch (code) {
    case kResultVerified: return hostIdentity;
    case kResultNoSuchAccount: return kNoOfflineAccount;
    case kResultWrongPassword: return kWrongPassword;
    case kResultNoOfflineData: return kNoOfflineData;
    default: return kNoOfflineHost;
  }
}

void StartOnlineCheck() {
  ComponentState* state = ComponentState::Get();
  ComPtr<nsIRunnable> task(new HostCheckTask(state->hostLink));
  if (!RunOnNewThread(task.get())) {
    LOG(ERROR) << "Create host-check thread failure";
    OnHostCheckDone(HostRecord());
  }
}

void StartOfflineCheck() {
  ComponentState* state = ComponentState::Get();
  ComPtr<nsIRunnable> task(new OfflineHostCheckTask(state->hostLink, state->loginAccount));
  if (!RunOnNewThread(task.get())) LOG(ERROR) << "Create host-check thread failure";
}

void StopHostChecks() {
  ComponentState* state = ComponentState::Get();
  if (state == nullptr) return;
  if (state->hostCheckTimer) state->hostCheckTimer->Cancel();
  if (state->hostLink) state->hostLink->client.Stop();
}

void OnHostCheckDone(const HostRecord& host) {
  ComponentState* state = ComponentState::Get();
  if (state == nullptr) return;  // the component has ended meanwhile
  nsString identity(ToWide(host.identity));
  CallBack([&](nsIVantuHostCallback& callback) { callback.OnHostCheckResult(identity); });
  DataProc* dataProc = DataProc::Instance();
  if (host.ip.empty()) {
    if (dataProc->IsHostMachine()) StopLocalHostService();
    return;
  }
  state->hostLink->client.VerifyAccount(state->loginAccount);
  CallBack([&](nsIVantuHostCallback& callback) { callback.OnHostConnected(identity); });
  dataProc->SaveUserConfig("LastIP", host.ip);
  dataProc->SaveUserConfig("LastPort", std::to_string(host.port));
  dataProc->SaveUserConfig("lastIdentity", host.identity);
  if (state->hostCheckTimer) {
    state->hostCheckTimer->InitWithFuncCallback(OnHostHeartbeat, nullptr, HeartbeatMs(),
                                                nsITimer::TYPE_REPEATING_SLACK);
  }
}

void OnOfflineCheckDone(uint8_t code, const std::string& message) {
  if (ComponentState::Get() == nullptr) return;
  nsString text(ToWide(message));
  if (code == kResultVerified) {
    CallBack([&](nsIVantuHostCallback& callback) { callback.OnHostCheckResult(text); });
  } else {
    CallBack([&](nsIVantuHostCallback& callback) { callback.OnOfflineLoginFailed(text); });
  }
}

}  // namespace vantu
