#include "component/RuntimeWaitPump.h"

#include "runtime/glue/nsRunnable.h"
#include "runtime/xpcom/nsITimer.h"
#include "runtime/xpcom/nsXPCOM.h"

namespace vantu {
namespace {

// Runs nothing; its arrival is what wakes the main thread.
class WakeUp final : public nsRunnable {
 public:
  nsresult Run() override { return NS_OK; }
};

void Nothing(nsITimer*, void*) {}

}  // namespace

RuntimeWaitPump::RuntimeWaitPump() {
  ComPtr<nsIServiceManager> services;
  if (NS_FAILED(NS_GetServiceManager(services.StartAssignment()))) return;
  services->GetServiceByContractID(NS_THREADMANAGER_CONTRACTID, NS_GET_IID(nsIThreadManager),
                                   threads_.ReceiveVoid());
  if (threads_) threads_->GetMainThread(main_.StartAssignment());
}

bool RuntimeWaitPump::OnMainThread() const {
  bool isMain = false;
  return threads_ && main_ && NS_SUCCEEDED(threads_->GetIsMainThread(&isMain)) && isMain;
}

bool RuntimeWaitPump::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds max) {
  if (!OnMainThread()) return sleeping_.WaitUntil(done, max);

  const auto deadline = std::chrono::steady_clock::now() + max;
  ++mainWaiters_;  // before the first look at `done`, so no Notify is missed
  ComPtr<nsIComponentManager> components;
  ComPtr<nsITimer> alarm;
  NS_GetComponentManager(components.StartAssignment());
  if (components) {
    components->CreateInstanceByContractID(NS_TIMER_CONTRACTID, nullptr, NS_GET_IID(nsITimer),
                                           alarm.ReceiveVoid());
  }
  if (alarm) alarm->InitWithFuncCallback(Nothing, nullptr, static_cast<uint32_t>(max.count()) + 1,
                                         nsITimer::TYPE_ONE_SHOT);
  bool answered = done();
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    bool processed = false;
    // Without a timer nothing would wake the thread at the deadline: take
    // the events there are and look again.
    main_->ProcessNextEvent(static_cast<bool>(alarm), &processed);
    answered = done();
  }
  if (alarm) alarm->Cancel();
  --mainWaiters_;
  return answered;
}

void RuntimeWaitPump::Notify() {
  sleeping_.Notify();
  if (mainWaiters_.load() > 0 && main_) {
    ComPtr<nsIRunnable> wake(new WakeUp());
    main_->Dispatch(wake.get(), nsIEventTarget::DISPATCH_NORMAL);
  }
}

}  // namespace vantu
