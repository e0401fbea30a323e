// The component library's entry points: the module table the runtime reads
// (NSModule), and the older NSGetModule over the same table.
#include "component/nsVantuData.h"
#include "runtime/glue/GenericModule.h"
#include "runtime/xpcom/ModuleTable.h"

namespace {

constexpr ModuleTable::ClassEntry kClasses[] = {
    {&kVantuDataCid, false, nullptr, vantu::VantuDataConstructor},
    {nullptr, false, nullptr, nullptr},
};

constexpr ModuleTable::ContractEntry kContracts[] = {
    {kVantuDataContractId, &kVantuDataCid},
    {nullptr, nullptr},
};

constexpr ModuleTable::CategoryEntry kCategories[] = {
    {kVantuDataCategory, kVantuDataCategoryEntry, kVantuDataContractId},
    {nullptr, nullptr, nullptr},
};

constexpr ModuleTable kModule = {
    ModuleTable::kVersion, kClasses, kContracts, kCategories, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) extern const ModuleTable* const NSModule;
const ModuleTable* const NSModule = &kModule;

__attribute__((visibility("default"))) nsresult NSGetModule(nsIComponentManager*, nsIFile*, nsIModule** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  nsIModule* module = new GenericModule(kModule);
  module->AddRef();
  *result = module;
  return NS_OK;
}

}  // extern "C"
