/*
 * Walks from the program file up to "/", checking each level with lstat for root ownership, links
 * and writability by the group or others, and returns the first level that does not pass.
 */
#include "platform/ProgramPlace.h"

#include <sys/stat.h>

#include <cerrno>

namespace vantu {

namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// The folder above `path` ("/" above "/x"); "" above "/".
std::string Parent(const std::string& path) {
  if (path == "/") return std::string();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string LevelOthersCanChange(const std::string& programPath) {
  bool levelBelowMissing = false;
  bool isProgram = true;
  // isProgram is true only in the first round, for the program file itself.
  for (std::string level = programPath; !level.empty(); level = Parent(level), isProgram = false) {
    struct stat info;
    if (::lstat(level.c_str(), &info) != 0) {
      if (errno != ENOENT) return level;
      levelBelowMissing = true;
      continue;
    }
    if (info.st_uid != 0 || S_ISLNK(info.st_mode)) return level;
    const bool othersWrite = (info.st_mode & kWritableByOthers) != 0;
    if (isProgram && othersWrite) return level;
    // Example: for a missing /tmp/x, /tmp/x gives ENOENT and sets levelBelowMissing, so /tmp
    // (root, 1777) is returned despite its sticky bit.
    if (!isProgram && othersWrite && ((info.st_mode & S_ISVTX) == 0 || levelBelowMissing)) return level;
    levelBelowMissing = false;
  }
  return std::string();
}

}  // namespace vantu
