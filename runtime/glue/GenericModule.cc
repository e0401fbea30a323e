/*
 * Serves an nsIModule over a ModuleTable. GetClassObject and RegisterClasses walk the class list
 * through FactoryOfClass. RegisterSelf registers classes, then contract IDs, then category
 * entries, and stops at the first failure. Contracts come after classes because a null-factory
 * registration only names a class that is already registered. CanUnload always answers false.
 */
#include "runtime/glue/GenericModule.h"

#include "runtime/glue/GenericFactory.h"
#include "runtime/xpcom/ComPtr.h"
#include "runtime/xpcom/nsICategoryManager.h"
#include "runtime/xpcom/nsXPCOM.h"

nsresult GenericModule::GetClassObject(nsIComponentManager*, const nsCID& cid, const nsIID& iid, void** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // The list ends at the first entry with a null cid, and a null classes pointer means no classes.
  // Only the first entry matching cid is used.
  for (const ModuleTable::ClassEntry* entry = table_.classes; entry && entry->cid; ++entry) {
    if (!entry->cid->Equals(cid)) continue;
    // Adopt takes the reference FactoryOfClass returns, so it is released when factory goes;
    // QueryInterface adds the caller's own.
    ComPtr<nsIFactory> factory = ComPtr<nsIFactory>::Adopt(FactoryOfClass(table_, *entry));
    if (!factory) return NS_ERROR_FACTORY_NOT_REGISTERED;
    return factory->QueryInterface(iid, result);
  }
  return NS_ERROR_FACTORY_NOT_REGISTERED;
}

nsresult GenericModule::RegisterSelf(nsIComponentManager* manager, nsIFile*, const char*, const char*) {
  // A manager that does not answer for nsIComponentRegistrar gets NS_NOINTERFACE, and nothing is
  // registered.
  ComPtr<nsIComponentRegistrar> registrar = QueryTo<nsIComponentRegistrar>(manager);
  if (!registrar) return NS_NOINTERFACE;
  nsresult rv = RegisterClasses(*registrar.get());
  if (NS_SUCCEEDED(rv)) rv = RegisterContracts(*registrar.get());
  if (NS_SUCCEEDED(rv)) rv = RegisterCategories();
  return rv;
}

nsresult GenericModule::CanUnload(nsIComponentManager*, bool* result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = false;
  return NS_OK;
}

nsresult GenericModule::RegisterClasses(nsIComponentRegistrar& registrar) {
  for (const ModuleTable::ClassEntry* entry = table_.classes; entry && entry->cid; ++entry) {
    ComPtr<nsIFactory> factory = ComPtr<nsIFactory>::Adopt(FactoryOfClass(table_, *entry));
    if (!factory) return NS_ERROR_FACTORY_NOT_REGISTERED;
    const nsresult rv = registrar.RegisterFactory(*entry->cid, nullptr, nullptr, factory.get());
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

nsresult GenericModule::RegisterContracts(nsIComponentRegistrar& registrar) {
  for (const ModuleTable::ContractEntry* entry = table_.contracts; entry && entry->contractId; ++entry) {
    const nsresult rv = registrar.RegisterFactory(*entry->cid, nullptr, entry->contractId, nullptr);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

nsresult GenericModule::RegisterCategories() {
  // An absent or empty category list returns before the service and category managers are looked
  // up.
  if (table_.categories == nullptr || table_.categories->category == nullptr) return NS_OK;
  ComPtr<nsIServiceManager> services;
  nsresult rv = NS_GetServiceManager(services.StartAssignment());
  if (NS_FAILED(rv)) return rv;
  ComPtr<nsICategoryManager> categories;
  rv = services->GetServiceByContractID(NS_CATEGORYMANAGER_CONTRACTID, NS_GET_IID(nsICategoryManager),
                                        categories.ReceiveVoid());
  if (NS_FAILED(rv)) return rv;
  for (const ModuleTable::CategoryEntry* entry = table_.categories; entry->category; ++entry) {
    // Entries are not persisted, and replace is true, so an entry already present is overwritten
    // rather than failing.
    rv = categories->AddCategoryEntry(entry->category, entry->entry, entry->value, false, true, nullptr);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}
