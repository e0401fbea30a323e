#pragma once

#include <vector>

#include "platform/Mutex.h"
#include "runtime/core/EventThread.h"
#include "runtime/xpcom/SupportsImpl.h"
#include "runtime/xpcom/nsIThread.h"

namespace vantu {

// "@mozilla.org/thread-manager;1". Keeps every thread it started, so that
// the runtime's end can shut down those their owners left running.
class ThreadManager final : public nsIThreadManager {
  VANTU_DECL_REFCOUNTING(ThreadManager)

 public:
  explicit ThreadManager(ComPtr<EventThread> mainThread) : main_(std::move(mainThread)) {}

  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<ThreadManager, nsIThreadManager, nsIThreadManager>(this, iid, result);
  }
  nsresult NewThread(uint32_t creationFlags, uint32_t stackSize, nsIThread** result) override;
  nsresult GetMainThread(nsIThread** result) override;
  nsresult GetCurrentThread(nsIThread** result) override;
  nsresult GetIsMainThread(bool* result) override;

  // On the main thread: shuts down every thread still running.
  void ShutdownThreads();

 private:
  ~ThreadManager() = default;

  ThreadSafeRefCount refCount_;
  const ComPtr<EventThread> main_;
  Mutex mutex_;
  std::vector<ComPtr<EventThread>> started_ GUARDED_BY(mutex_);
};

}  // namespace vantu
