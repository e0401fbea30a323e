#pragma once

#include <string>
#include <vector>

#include "runtime/core/ComponentManager.h"
#include "runtime/xpcom/ModuleTable.h"

namespace vantu {

// Loads the component libraries of a folder into the component manager.
// A library announces itself by its module table (NSModule), which must be
// of the runtime's version, or by NSGetModule, whose module registers
// itself. Libraries stay loaded for the life of the process: components are
// never unloaded.
class ComponentLoader {
 public:
  explicit ComponentLoader(ComponentManager& manager) : manager_(manager) {}

  // Loads every "*.so" of `folder` in name order. The number loaded; a
  // line per library refused (not loadable, a table of another version,
  // no entry point, a failed registration) is added to `problems`.
  int LoadFolder(const std::string& folder, std::vector<std::string>* problems);

  // Loads one library. false with the reason in `problem`.
  bool Load(const std::string& path, std::string* problem);

  // Registers the classes, contract IDs and category entries of `table`.
  bool RegisterTable(const ModuleTable& table, std::string* problem);

 private:
  bool RegisterOldStyle(void* getModule, const std::string& path, std::string* problem);

  ComponentManager& manager_;
};

}  // namespace vantu
