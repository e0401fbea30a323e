#pragma once

#include <string>

namespace vantu {

// Whether only root can change the program a root service runs. A unit file
// that names a program which another user may replace (or whose folder, or
// any folder above it, another user may change) would hand root to that user.
//
// The levels are the program file and every folder above it up to "/". A
// level other users could change: one not owned by root, a symbolic link
// (what it points to is not part of the check), a program file that the
// group or others may write, or a folder that the group or others may write
// to without the sticky bit. Levels that do not exist yet are skipped, but
// then the folder that would hold them must not be writable by the group or
// others even with the sticky bit, since anyone could create them there.
//
// Thread-safe (no state).

// The first level of the absolute `programPath`, from the program up, that
// users other than root could change; "" when there is none. A level that
// cannot be examined for another reason than being missing counts as one
// that could be changed.
std::string LevelOthersCanChange(const std::string& programPath);

}  // namespace vantu
