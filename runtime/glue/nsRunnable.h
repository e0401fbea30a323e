#pragma once

#include "runtime/xpcom/SupportsImpl.h"
#include "runtime/xpcom/nsIThread.h"

// Base of a task handed between threads: a thread-safe reference count, and
// Run as the first operation after nsISupports.
class nsRunnable : public nsIRunnable {
  VANTU_DECL_REFCOUNTING(nsRunnable)

 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<nsRunnable, nsIRunnable, nsIRunnable>(this, iid, result);
  }

 protected:
  virtual ~nsRunnable() = default;

 private:
  ThreadSafeRefCount refCount_;
};
