#pragma once

#include "runtime/xpcom/ModuleTable.h"
#include "runtime/xpcom/SupportsImpl.h"
#include "runtime/xpcom/nsIFactory.h"

// The factory of a class that a module table describes by its constructor.
class GenericFactory final : public nsIFactory {
  VANTU_DECL_REFCOUNTING(GenericFactory)

 public:
  explicit GenericFactory(ModuleTable::ConstructorProc constructor) : constructor_(constructor) {}

  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<GenericFactory, nsIFactory, nsIFactory>(this, iid, result);
  }
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    return constructor_(outer, iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~GenericFactory() = default;

  ThreadSafeRefCount refCount_;
  const ModuleTable::ConstructorProc constructor_;
};

// The factory of `entry`: its own getter, the module's, or one over its
// constructor. One reference for the caller; null when there is none.
nsIFactory* FactoryOfClass(const ModuleTable& module, const ModuleTable::ClassEntry& entry);
