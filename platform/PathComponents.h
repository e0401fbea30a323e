#pragma once

#include <string>
#include <vector>

namespace vantu {

// The components of `path` between its slashes, without the empty ones and
// ".": "/a//b/./c/" gives "a", "b", "c". ".." is kept: what it means is the
// caller's to decide (a walk refuses it, a lexical reading takes a level
// back).
std::vector<std::string> PathComponents(const std::string& path);

}  // namespace vantu
