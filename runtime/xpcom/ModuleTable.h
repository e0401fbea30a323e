#pragma once

#include "runtime/xpcom/nsIFactory.h"
#include "runtime/xpcom/nsISupports.h"

// What a component library exports as NSModule: its classes, their
// contract IDs and its category entries. The runtime reads tables of its
// own version only. Each list ends with an entry whose first field is null.
struct ModuleTable {
  static constexpr unsigned int kVersion = 30;

  struct ClassEntry;
  // Makes the object of a class; `outer` non-null asks for aggregation.
  typedef nsresult (*ConstructorProc)(nsISupports* outer, const nsIID& iid, void** result);
  // Hands out a class's factory with one reference (null: none).
  typedef nsIFactory* (*GetFactoryProc)(const ModuleTable& module, const ClassEntry& entry);
  typedef nsresult (*LoadProc)();
  typedef void (*UnloadProc)();

  struct ClassEntry {
    const nsCID* cid;
    bool service;
    GetFactoryProc getFactory;  // null: a factory over `constructor`
    ConstructorProc constructor;
  };
  struct ContractEntry {
    const char* contractId;
    const nsCID* cid;
  };
  struct CategoryEntry {
    const char* category;
    const char* entry;
    const char* value;
  };

  unsigned int version;
  const ClassEntry* classes;
  const ContractEntry* contracts;
  const CategoryEntry* categories;
  GetFactoryProc getFactory;  // for every class without its own; may be null
  LoadProc load;
  UnloadProc unload;
};

// The exported symbol's name, and NSGetModule's.
constexpr char kModuleSymbol[] = "NSModule";
constexpr char kGetModuleSymbol[] = "NSGetModule";
