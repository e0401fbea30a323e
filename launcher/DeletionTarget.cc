/*
 * Turns a delete request's path into an open descriptor of the folder that holds the target, plus
 * the target's entry name. Open makes the path absolute and resolves it in the text, then compares
 * it with each place's base spellings followed by the place's levels. It opens the first base that
 * matches, and WalkFrom goes down the remaining components without following links, taking profile
 * locks on the way. The resulting state, and why for a refusal, tell the caller whether to delete.
 */
#include "launcher/DeletionTarget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/File.h"
#include "platform/PathComponents.h"

namespace vantu {

namespace {

// `target` begins with `prefix` and goes on below it.
bool StrictlyBelow(const std::vector<std::string>& target, const std::vector<std::string>& prefix) {
  // A target as long as the prefix would be the place itself; it must have at least one more
  // component.
  if (target.size() <= prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (target[i] != prefix[i]) return false;
  }
  return true;
}

std::string WorkingFolder() {
  char buffer[PATH_MAX];
  // When getcwd fails the result is empty; Open rejects that only for relative paths.
  return ::getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}

// The spellings of a base folder: as given, and as the disk resolves it, so
// that a target named either way is recognised.
std::vector<std::string> Spellings(const std::string& base) {
  std::vector<std::string> spellings{base};
  // Passing nullptr makes realpath allocate the result, which is freed here; the resolved spelling
  // is added only when it differs, so one base is never tried twice.
  if (char* resolved = ::realpath(base.c_str(), nullptr)) {
    if (base != resolved) spellings.push_back(resolved);
    std::free(resolved);
  }
  return spellings;
}

}  // namespace

std::vector<std::string> LexicalComponents(const std::string& path, const std::string& workingFolder) {
  // A relative path is joined to the working folder; an empty path names the working folder
  // itself.
  const std::string full = !path.empty() && path[0] == '/' ? path : workingFolder + "/" + path;
  std::vector<std::string> components;
  for (const std::string& part : PathComponents(full)) {
    if (part == "..") {
      // ".." at the root is dropped, so "/.." stays "/".
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(part);
  }
  return components;
}

DeletionTarget DeletionTarget::Open(const std::string& path, const std::vector<DeletionPlace>& places) {
  DeletionTarget target;
  const std::string workingFolder = WorkingFolder();
  // An absolute path needs no working folder.
  if (workingFolder.empty() && (path.empty() || path[0] != '/')) {
    target.why_ = "the working folder is unknown";
    return target;
  }
  const std::vector<std::string> components = LexicalComponents(path, workingFolder);
  for (const DeletionPlace& place : places) {
    for (const std::string& base : Spellings(place.base)) {
      // The base goes through the same lexical form as the target, so the two compare component by
      // component.
      const std::vector<std::string> baseComponents = LexicalComponents(base, workingFolder);
      std::vector<std::string> prefix = baseComponents;
      // For example, base components [a, b] with levels "Vantu/pelmo" give the prefix [a, b,
      // Vantu, pelmo], and [a, b, Vantu, pelmo, x] lies below it.
      for (const std::string& level : PathComponents(place.levels)) prefix.push_back(level);
      if (!StrictlyBelow(components, prefix)) continue;
      // The base is opened as spelled, following its links; only the levels below are checked for
      // links.
      FileDescriptor fd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!fd.valid()) {
        // A missing base means the target cannot exist either (kAbsent); any other error keeps the
        // default kRefused with a reason.
        if (errno == ENOENT) {
          target.state_ = State::kAbsent;
        } else {
          target.why_ = base + " cannot be opened";
        }
        return target;
      }
      // For example, components [a, b, Vantu, pelmo, x, y] with base [a, b] walk [Vantu, pelmo,
      // x], and y stays a name; StrictlyBelow guarantees at least one component after the base.
      target.WalkFrom(std::move(fd), std::vector<std::string>(components.begin() + baseComponents.size(), components.end() - 1),
                      components.back());
      return target;
    }
  }
  // state_ is still its default, kRefused.
  target.why_ = "not inside the profile folder or the local company folder";
  return target;
}

void DeletionTarget::WalkFrom(FileDescriptor fd, const std::vector<std::string>& levels,
                              const std::string& target) {
  for (size_t i = 0;; ++i) {
    // A lock is tried at every folder, from the base to the one that holds the target, before
    // going further down.
    ProfileFolderLock lock = ProfileFolderLock::TakeAt(fd.get());
    if (lock.state() == ProfileFolderLock::State::kInUse) {
      state_ = State::kInUse;
      return;
    }
    // Only locks actually taken are kept; they last as long as the target.
    if (lock.taken()) locks_.push_back(std::move(lock));
    // After the last level's lock, fd is the folder that holds the target.
    if (i == levels.size()) break;
    const std::string& level = levels[i];
    FileDescriptor next(OpenNoFollowAt(fd.get(), level, O_PATH | O_DIRECTORY));
    // ENOENT means the level does not exist; any other failure, such as a link or a non-folder,
    // refuses the target.
    if (!next.valid()) {
      if (errno == ENOENT) {
        state_ = State::kAbsent;
      } else {
        state_ = State::kRefused;
        why_ = "\"" + level + "\" on the way is a symbolic link or not a folder";
      }
      return;
    }
    fd = std::move(next);
  }
  // kOpen is set only here, so every early return leaves folderFd_ unset.
  folderFd_ = std::move(fd);
  name_ = target;
  state_ = State::kOpen;
}

}  // namespace vantu
