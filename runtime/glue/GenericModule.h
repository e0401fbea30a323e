#pragma once

#include "runtime/xpcom/ModuleTable.h"
#include "runtime/xpcom/SupportsImpl.h"
#include "runtime/xpcom/nsIComponentManager.h"

// The module object that a library's NSGetModule returns over its module
// table: factories for its classes, and registration of its classes,
// contract IDs and category entries with the runtime. It cannot be
// unregistered, and the library is never unloaded.
class GenericModule final : public nsIModule {
  VANTU_DECL_REFCOUNTING(GenericModule)

 public:
  explicit GenericModule(const ModuleTable& table) : table_(table) {}

  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<GenericModule, nsIModule, nsIModule>(this, iid, result);
  }
  nsresult GetClassObject(nsIComponentManager* manager, const nsCID& cid, const nsIID& iid,
                          void** result) override;
  nsresult RegisterSelf(nsIComponentManager* manager, nsIFile* location, const char* loaderString,
                        const char* type) override;
  nsresult UnregisterSelf(nsIComponentManager*, nsIFile*, const char*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  nsresult CanUnload(nsIComponentManager*, bool* result) override;

 private:
  ~GenericModule() = default;
  nsresult RegisterClasses(nsIComponentRegistrar& registrar);
  nsresult RegisterContracts(nsIComponentRegistrar& registrar);
  nsresult RegisterCategories();

  ThreadSafeRefCount refCount_;
  const ModuleTable& table_;
};
