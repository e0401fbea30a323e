/*
 * Picks the entry's getter first, then the module's getter, then a new GenericFactory over the
 * constructor; the AddRef gives the caller its one reference.
 */
#include "runtime/glue/GenericFactory.h"

nsIFactory* FactoryOfClass(const ModuleTable& module, const ModuleTable::ClassEntry& entry) {
  if (entry.getFactory != nullptr) return entry.getFactory(module, entry);
  if (module.getFactory != nullptr) return module.getFactory(module, entry);
  if (entry.constructor == nullptr) return nullptr;
  nsIFactory* factory = new GenericFactory(entry.constructor);
  factory->AddRef();
  return factory;
}
