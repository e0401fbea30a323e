#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/Mutex.h"
#include "runtime/xpcom/ComPtr.h"
#include "runtime/xpcom/SupportsImpl.h"
#include "runtime/xpcom/nsIComponentManager.h"

namespace vantu {

// The registry of classes: factories by class ID, contract IDs naming class
// IDs, and the one object of each class used as a service. One object
// serves as component manager, service manager and registrar. Thread-safe;
// objects are created outside its lock, since a constructor may ask the
// manager for other services.
class ComponentManager final : public nsIComponentManager,
                               public nsIServiceManager,
                               public nsIComponentRegistrar {
  VANTU_DECL_REFCOUNTING(ComponentManager)

 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<ComponentManager, nsIComponentManager, nsIComponentManager, nsIServiceManager,
                            nsIComponentRegistrar>(this, iid, result);
  }

  // nsIComponentManager
  nsresult GetClassObject(const nsCID& cid, const nsIID& iid, void** result) override;
  nsresult GetClassObjectByContractID(const char* contractId, const nsIID& iid, void** result) override;
  nsresult CreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid, void** result) override;
  nsresult CreateInstanceByContractID(const char* contractId, nsISupports* outer, const nsIID& iid,
                                      void** result) override;

  // nsIServiceManager
  nsresult GetService(const nsCID& cid, const nsIID& iid, void** result) override;
  nsresult GetServiceByContractID(const char* contractId, const nsIID& iid, void** result) override;
  nsresult IsServiceInstantiated(const nsCID& cid, const nsIID& iid, bool* result) override;
  nsresult IsServiceInstantiatedByContractID(const char* contractId, const nsIID& iid, bool* result) override;

  // nsIComponentRegistrar
  nsresult RegisterFactory(const nsCID& cid, const char* className, const char* contractId,
                           nsIFactory* factory) override;
  nsresult UnregisterFactory(const nsCID& cid, nsIFactory* factory) override;
  nsresult IsCIDRegistered(const nsCID& cid, bool* result) override;
  nsresult IsContractIDRegistered(const char* contractId, bool* result) override;

  // A class of the runtime itself, made by `make` (no aggregation).
  void RegisterBuiltin(const nsCID& cid, const char* contractId, std::function<nsISupports*()> make);

  // Drops every service object (at the runtime's end).
  void ReleaseServices();

 private:
  ~ComponentManager() = default;
  ComPtr<nsIFactory> FactoryOf(const nsCID& cid);
  bool ClassOf(const char* contractId, nsCID* cid);

  ThreadSafeRefCount refCount_;
  Mutex mutex_;
  std::map<nsCID, ComPtr<nsIFactory>> factories_ GUARDED_BY(mutex_);
  std::map<std::string, nsCID> contracts_ GUARDED_BY(mutex_);
  std::map<nsCID, ComPtr<nsISupports>> services_ GUARDED_BY(mutex_);
};

}  // namespace vantu
