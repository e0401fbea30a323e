#pragma once

#include <atomic>

#include "component/hostclient/WaitPump.h"
#include "runtime/xpcom/ComPtr.h"
#include "runtime/xpcom/nsIThread.h"

namespace vantu {

// The host client's wait inside the runtime: on the main thread the wait
// keeps running the main thread's events (the user interface stays alive)
// and ends the moment its answer arrives, because Notify then hands the main
// thread an event that wakes it; a one-shot timer wakes it at the deadline.
// Any other thread sleeps on a condition variable.
class RuntimeWaitPump : public WaitPump {
 public:
  RuntimeWaitPump();

  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds max) override;
  void Notify() override;

 private:
  bool OnMainThread() const;

  ComPtr<nsIThreadManager> threads_;
  ComPtr<nsIThread> main_;
  SleepingWaitPump sleeping_;
  std::atomic<int> mainWaiters_{0};
};

}  // namespace vantu
