/*
 * Loads shared libraries from a folder and registers what each one offers with the component
 * manager. LoadFolder lists the ".so" files in name order and calls Load on each. Load opens the
 * library with dlopen, uses its module table if it exports one and otherwise the entry point named
 * by kGetModuleSymbol. It closes the library again only when nothing was registered. RegisterTable
 * checks the table's version, runs its load hook, and then registers classes, the contract IDs
 * naming them, and category entries, in that order.
 */
#include "runtime/core/ComponentLoader.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>

#include "runtime/core/DirectoryService.h"
#include "runtime/glue/GenericFactory.h"
#include "runtime/xpcom/ModuleTable.h"
#include "runtime/xpcom/nsICategoryManager.h"

namespace vantu {
namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> LibrariesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A folder that is missing or cannot be read yields no names, so LoadFolder loads nothing and
  // reports no problem.
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (EndsWith(name, ".so")) names.push_back(name);
  }
  closedir(dir);
  // Sorting fixes the load order regardless of readdir's order; with it, the first library to
  // register a class ID keeps it, and a later one is refused with NS_ERROR_FACTORY_EXISTS.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int ComponentLoader::LoadFolder(const std::string& folder, std::vector<std::string>* problems) {
  int loaded = 0;
  const std::string base = EndsWith(folder, "/") ? folder : folder + "/";
  for (const std::string& name : LibrariesIn(base)) {
    std::string problem;
    if (Load(base + name, &problem)) {
      ++loaded;
    } else if (problems != nullptr) {
      problems->push_back(name + ": " + problem);
    }
  }
  return loaded;
}

bool ComponentLoader::Load(const std::string& path, std::string* problem) {
  // RTLD_NOW resolves every symbol at once, so a library with a missing symbol fails here instead
  // of at its first call; RTLD_LOCAL keeps its symbols out of the lookups of later libraries.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    *problem = error != nullptr ? error : "cannot be loaded";
    return false;
  }
  bool registered = false;
  if (void* symbol = dlsym(library, kModuleSymbol)) {
    // The symbol's address holds a pointer to the table, not the table itself, hence the extra
    // dereference.
    const ModuleTable* table = *static_cast<const ModuleTable* const*>(symbol);
    registered = table != nullptr ? RegisterTable(*table, problem) : (*problem = "empty module table", false);
  } else if (void* getModule = dlsym(library, kGetModuleSymbol)) {
    registered = RegisterOldStyle(getModule, path, problem);
  } else {
    *problem = "no module entry point";
  }
  // A library whose classes were registered stays for good; one refused
  // before anything of it was registered can go again.
  if (!registered) dlclose(library);
  return registered;
}

bool ComponentLoader::RegisterTable(const ModuleTable& table, std::string* problem) {
  if (table.version != ModuleTable::kVersion) {
    *problem = "module table of version " + std::to_string(table.version) + " refused (runtime version " +
               std::to_string(ModuleTable::kVersion) + ")";
    return false;
  }
  if (table.load != nullptr && NS_FAILED(table.load())) {
    *problem = "the module's load hook failed";
    return false;
  }
  // Each list ends at its first entry with a null ID, and a null list counts as empty.
  for (const ModuleTable::ClassEntry* entry = table.classes; entry && entry->cid; ++entry) {
    ComPtr<nsIFactory> factory = ComPtr<nsIFactory>::Adopt(FactoryOfClass(table, *entry));
    if (!factory || NS_FAILED(manager_.RegisterFactory(*entry->cid, nullptr, nullptr, factory.get()))) {
      *problem = "class " + entry->cid->ToString() + " cannot be registered";
      return false;
    }
  }
  for (const ModuleTable::ContractEntry* entry = table.contracts; entry && entry->contractId; ++entry) {
    // A null factory only maps the contract ID onto a class already registered, so a contract
    // naming an unknown class ID fails.
    if (NS_FAILED(manager_.RegisterFactory(*entry->cid, nullptr, entry->contractId, nullptr))) {
      *problem = std::string("contract ") + entry->contractId + " names no class of the module";
      return false;
    }
  }
  ComPtr<nsICategoryManager> categories;
  // Category entries are best effort: without a category manager they are skipped, and a failed
  // entry does not refuse the module.
  manager_.GetServiceByContractID(NS_CATEGORYMANAGER_CONTRACTID, NS_GET_IID(nsICategoryManager),
                                  categories.ReceiveVoid());
  for (const ModuleTable::CategoryEntry* entry = table.categories; entry && entry->category; ++entry) {
    if (categories) categories->AddCategoryEntry(entry->category, entry->entry, entry->value, false, true, nullptr);
  }
  return true;
}

bool ComponentLoader::RegisterOldStyle(void* getModule, const std::string& path, std::string* problem) {
  ComPtr<nsIFile> location(new LocalFile(path));
  ComPtr<nsIModule> module;
  const auto proc = reinterpret_cast<NSGetModuleProc>(getModule);
  if (NS_FAILED(proc(&manager_, location.get(), module.StartAssignment())) || !module) {
    *problem = "NSGetModule failed";
    return false;
  }
  if (NS_FAILED(module->RegisterSelf(&manager_, location.get(), nullptr, nullptr))) {
    *problem = "the module's registration failed";
    return false;
  }
  return true;
}

}  // namespace vantu
