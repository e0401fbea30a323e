#pragma once

#include <cstdint>

#include "platform/Mutex.h"
#include "runtime/core/EventThread.h"
#include "runtime/xpcom/SupportsImpl.h"
#include "runtime/xpcom/nsITimer.h"

namespace vantu {

// "@mozilla.org/timer;1": fires on the thread that created it (the main
// thread when it was created elsewhere). Each arming gets a new generation,
// so a due entry of an earlier schedule never fires.
class Timer final : public nsITimer {
  VANTU_DECL_REFCOUNTING(Timer)

 public:
  explicit Timer(ComPtr<EventThread> target) : target_(std::move(target)) {}

  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<Timer, nsITimer, nsITimer>(this, iid, result);
  }
  nsresult InitWithFuncCallback(nsTimerCallbackFunc callback, void* closure, uint32_t delayMs,
                                uint32_t type) override;
  nsresult Cancel() override;

  // On the target thread, when an entry of `generation` is due.
  void Fire(uint64_t generation, EventThread::Clock::time_point due);

 private:
  ~Timer() = default;

  ThreadSafeRefCount refCount_;
  const ComPtr<EventThread> target_;
  Mutex mutex_;
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
  nsTimerCallbackFunc callback_ GUARDED_BY(mutex_) = nullptr;
  void* closure_ GUARDED_BY(mutex_) = nullptr;
  uint32_t delayMs_ GUARDED_BY(mutex_) = 0;
  uint32_t type_ GUARDED_BY(mutex_) = TYPE_ONE_SHOT;
};

}  // namespace vantu
