#pragma once

#include <atomic>

#include "runtime/xpcom/nsISupports.h"

// Reference counts for implementations. The count of an object used on one
// thread only need not be atomic; one shared between threads must be.
class SingleThreadRefCount {
 public:
  nsrefcnt Increment() { return ++count_; }
  nsrefcnt Decrement() { return --count_; }
  nsrefcnt Get() const { return count_; }

 private:
  nsrefcnt count_ = 0;
};

class ThreadSafeRefCount {
 public:
  nsrefcnt Increment() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  nsrefcnt Decrement() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  nsrefcnt Get() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<nsrefcnt> count_{0};
};

// AddRef and Release over a member `refCount_` of one of the types above;
// the object deletes itself when the count reaches zero.
#define VANTU_DECL_REFCOUNTING(Class)                 \
 public:                                              \
  nsrefcnt AddRef() override { return refCount_.Increment(); } \
  nsrefcnt Release() override {                       \
    const nsrefcnt left = refCount_.Decrement();      \
    if (left == 0) delete this;                       \
    return left;                                      \
  }

// QueryInterface for an object that is nsISupports through `Primary` and
// answers for the listed interfaces (each a base class of the object).
template <class Self, class Primary, class... Interfaces>
nsresult QueryInterfaceOf(Self* self, const nsIID& iid, void** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  nsISupports* found = nullptr;
  if (iid.Equals(NS_GET_IID(nsISupports))) found = static_cast<Primary*>(self);
  ((found == nullptr && iid.Equals(NS_GET_IID(Interfaces)) ? (found = static_cast<Interfaces*>(self), 0) : 0),
   ...);
  if (found == nullptr) {
    *result = nullptr;
    return NS_NOINTERFACE;
  }
  found->AddRef();
  *result = found;
  return NS_OK;
}
