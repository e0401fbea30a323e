/*
 * Splits a path at its slashes in one pass, dropping empty and "." components.
 */
#include "platform/PathComponents.h"

namespace vantu {

std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> components;
  size_t start = 0;
  // `<=` lets the text after the last slash count: "a/b" gives "a" at 0..1, then "b" at 2..3.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start && !(slash == start + 1 && path[start] == '.')) {
      components.push_back(path.substr(start, slash - start));
    }
    start = slash + 1;
  }
  return components;
}

}  // namespace vantu
