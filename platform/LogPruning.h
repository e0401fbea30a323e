#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace vantu {

// How the programs' log folders are kept from growing without end: a log
// file goes once it is older than a week, and the oldest go first while one
// program's files hold more than 100 MB together. Both the host service and
// the component prune their own files (by the base name of their files), so
// a folder they share loses nothing of the other's.

constexpr int kLogRetentionDays = 7;
constexpr uint64_t kLogFolderMaxBytes = 100ull << 20;

// Removes the log files of base name `base` (regular files named
// "<base>.*") in `folder`: those last modified more than kLogRetentionDays
// before `now`, then, oldest first, as many as needed to bring the rest to
// kLogFolderMaxBytes or less. The newest file of the running process (its
// name ends in "." + its pid) is the one the library writes to and always
// stays. Links and files of other names are left alone; failures are
// ignored.
void PruneLogFiles(const std::string& folder, const std::string& base, std::time_t now);

// Prunes `folder` for `base` now, then again while the process logs: at
// most once an hour, and whenever about a file's worth (10 MB) of lines has
// been logged since the last pruning, so that a process that logs heavily
// still keeps its folder near the limit. The first call per process adds a
// sink to the logging library that lives until the process ends; later
// calls only change the folder and base it prunes.
void KeepLogFolderPruned(const std::string& folder, const std::string& base);

}  // namespace vantu
