#pragma once

#include <string>

namespace vantu {

// A log folder in a shared place (the temporary folder) is a name any local
// user can take first; logs are written only into one that is safe.
//
// Makes `folder` when missing (mode 0755) and checks it. True when it is a
// real folder (not a symbolic link) that belongs to the process's user and
// that no one else may write to, or only with the sticky bit's rule (no one
// may then remove or rename another's files). Otherwise false with a short
// reason in `refusal` ("a symbolic link", "owned by uid 1001", ...).
bool PrepareLogFolder(const std::string& folder, std::string* refusal);

}  // namespace vantu
