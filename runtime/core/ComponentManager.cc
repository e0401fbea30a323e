/*
 * Implements the class registry: factories keyed by class ID, contract IDs mapped to class IDs,
 * and service objects keyed by class ID, all under one mutex. Each ByContractID method resolves
 * the contract ID through ClassOf and then calls its class-ID form. The lock is held only for map
 * lookups and updates. Factories are called and objects made with it released, and GetService
 * settles two concurrent first requests by keeping whichever object reaches the map first.
 */
#include "runtime/core/ComponentManager.h"

namespace vantu {
namespace {

// The factory of a class of the runtime itself.
class BuiltinFactory final : public nsIFactory {
  VANTU_DECL_REFCOUNTING(BuiltinFactory)

 public:
  explicit BuiltinFactory(std::function<nsISupports*()> make) : make_(std::move(make)) {}

  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<BuiltinFactory, nsIFactory, nsIFactory>(this, iid, result);
  }
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    if (outer != nullptr) return NS_ERROR_NO_AGGREGATION;
    ComPtr<nsISupports> object(make_());
    // make_ returning null is reported as out of memory.
    if (!object) return NS_ERROR_OUT_OF_MEMORY;
    return object->QueryInterface(iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~BuiltinFactory() = default;
  ThreadSafeRefCount refCount_;
  const std::function<nsISupports*()> make_;
};

}  // namespace

ComPtr<nsIFactory> ComponentManager::FactoryOf(const nsCID& cid) {
  MutexLock lock(&mutex_);
  auto found = factories_.find(cid);
  // Returns a copy of the ComPtr, so the factory stays alive after the lock is released even if it
  // is unregistered in the meantime.
  return found == factories_.end() ? ComPtr<nsIFactory>() : found->second;
}

// False for a null or unknown contract ID; cid is written only on success.
bool ComponentManager::ClassOf(const char* contractId, nsCID* cid) {
  if (contractId == nullptr) return false;
  MutexLock lock(&mutex_);
  auto found = contracts_.find(contractId);
  if (found == contracts_.end()) return false;
  *cid = found->second;
  return true;
}

nsresult ComponentManager::GetClassObject(const nsCID& cid, const nsIID& iid, void** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  ComPtr<nsIFactory> factory = FactoryOf(cid);
  if (!factory) return NS_ERROR_FACTORY_NOT_REGISTERED;
  return factory->QueryInterface(iid, result);
}

nsresult ComponentManager::GetClassObjectByContractID(const char* contractId, const nsIID& iid, void** result) {
  nsCID cid;
  // result is nulled here because GetClassObject, which would null it, is not reached.
  if (!ClassOf(contractId, &cid)) {
    if (result != nullptr) *result = nullptr;
    return NS_ERROR_FACTORY_NOT_REGISTERED;
  }
  return GetClassObject(cid, iid, result);
}

nsresult ComponentManager::CreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid,
                                          void** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  ComPtr<nsIFactory> factory = FactoryOf(cid);
  if (!factory) return NS_ERROR_FACTORY_NOT_REGISTERED;
  return factory->CreateInstance(outer, iid, result);
}

nsresult ComponentManager::CreateInstanceByContractID(const char* contractId, nsISupports* outer,
                                                      const nsIID& iid, void** result) {
  nsCID cid;
  if (!ClassOf(contractId, &cid)) {
    if (result != nullptr) *result = nullptr;
    return NS_ERROR_FACTORY_NOT_REGISTERED;
  }
  return CreateInstance(cid, outer, iid, result);
}

nsresult ComponentManager::GetService(const nsCID& cid, const nsIID& iid, void** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  {
    MutexLock lock(&mutex_);
    auto found = services_.find(cid);
    if (found != services_.end()) return found->second->QueryInterface(iid, result);
  }
  ComPtr<nsISupports> made;
  // Created without the lock, since a constructor may ask this manager for other services. A class
  // whose creation fails leaves no service entry, so the next request tries again.
  const nsresult rv = CreateInstance(cid, nullptr, NS_GET_IID(nsISupports), made.ReceiveVoid());
  if (NS_FAILED(rv)) return rv;
  ComPtr<nsISupports> service;
  {
    MutexLock lock(&mutex_);
    // Two first requests at once: the object made first is the service.
    service = services_.emplace(cid, made).first->second;
  }
  return service->QueryInterface(iid, result);
}

nsresult ComponentManager::GetServiceByContractID(const char* contractId, const nsIID& iid, void** result) {
  nsCID cid;
  if (!ClassOf(contractId, &cid)) {
    if (result != nullptr) *result = nullptr;
    return NS_ERROR_FACTORY_NOT_REGISTERED;
  }
  return GetService(cid, iid, result);
}

nsresult ComponentManager::IsServiceInstantiated(const nsCID& cid, const nsIID&, bool* result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  MutexLock lock(&mutex_);
  *result = services_.count(cid) != 0;
  return NS_OK;
}

nsresult ComponentManager::IsServiceInstantiatedByContractID(const char* contractId, const nsIID& iid,
                                                             bool* result) {
  nsCID cid;
  if (!ClassOf(contractId, &cid)) {
    if (result != nullptr) *result = false;
    return NS_ERROR_FACTORY_NOT_REGISTERED;
  }
  return IsServiceInstantiated(cid, iid, result);
}

nsresult ComponentManager::RegisterFactory(const nsCID& cid, const char*, const char* contractId,
                                           nsIFactory* factory) {
  MutexLock lock(&mutex_);
  // A non-null factory adds a new class and is refused if the class ID already has one; a null
  // factory only adds a contract ID to an existing class.
  if (factory != nullptr) {
    if (factories_.count(cid) != 0) return NS_ERROR_FACTORY_EXISTS;
    factories_.emplace(cid, ComPtr<nsIFactory>(factory));
  } else if (factories_.count(cid) == 0) {
    return NS_ERROR_FACTORY_NOT_REGISTERED;
  }
  // A contract ID already mapped is moved to the new class ID, so the last registration wins.
  if (contractId != nullptr) contracts_[contractId] = cid;
  return NS_OK;
}

nsresult ComponentManager::UnregisterFactory(const nsCID& cid, nsIFactory* factory) {
  MutexLock lock(&mutex_);
  auto found = factories_.find(cid);
  // When a factory is given it must be the registered one; null removes whatever is there.
  if (found == factories_.end() || (factory != nullptr && found->second.get() != factory)) {
    return NS_ERROR_FACTORY_NOT_REGISTERED;
  }
  factories_.erase(found);
  // Every contract ID naming the class is removed with it; a service object already made stays in
  // services_.
  for (auto it = contracts_.begin(); it != contracts_.end();) {
    it = it->second == cid ? contracts_.erase(it) : std::next(it);
  }
  return NS_OK;
}

nsresult ComponentManager::IsCIDRegistered(const nsCID& cid, bool* result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  MutexLock lock(&mutex_);
  *result = factories_.count(cid) != 0;
  return NS_OK;
}

nsresult ComponentManager::IsContractIDRegistered(const char* contractId, bool* result) {
  if (contractId == nullptr || result == nullptr) return NS_ERROR_NULL_POINTER;
  MutexLock lock(&mutex_);
  *result = contracts_.count(contractId) != 0;
  return NS_OK;
}

void ComponentManager::RegisterBuiltin(const nsCID& cid, const char* contractId,
                                       std::function<nsISupports*()> make) {
  ComPtr<nsIFactory> factory(new BuiltinFactory(std::move(make)));
  // A class ID that is already registered keeps its first factory.
  RegisterFactory(cid, nullptr, contractId, factory.get());
}

void ComponentManager::ReleaseServices() {
  std::map<nsCID, ComPtr<nsISupports>> services;
  {
    MutexLock lock(&mutex_);
    // Swapping empties services_ under the lock. The objects are released when services goes out
    // of scope, after the lock is dropped, so their destructors may call back into the manager.
    services.swap(services_);
  }
}

}  // namespace vantu
