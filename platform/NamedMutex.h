#pragma once

#include <string>

#include "platform/FileDescriptor.h"

namespace vantu {

// The name of the mutex that keeps two launchers from choosing profiles at
// the same time; the client component takes the same one while it stops the
// local host service, so a launcher started meanwhile refuses to run.
constexpr char kLauncherMutexName[] = "3CF33A7C-DB52-43EF-8DBD-9355FED4C858";

// A mutex shared by processes of one user under a name: "create it and tell
// whether it existed already". The creator holds it until its object ends
// (or the process does); while it is held, every other Create of the same
// name, in this process or another, reports that it existed.
//
// This is the one place that decides where such a mutex lives, so that every
// program taking a name takes the same one: an advisory lock (flock,
// exclusive, not waiting) on the file "<name>.lock" in
//   - $XDG_RUNTIME_DIR, when that is an absolute path to a folder (not a
//     symbolic link) of the process's user that no one else may write to;
//   - else the private folder "vantu-<uid>" in the temporary folder ($TMPDIR
//     or /tmp), made with mode 0700 when missing. It is refused when it is a
//     symbolic link, not a folder, belongs to another user or may be written
//     by others: someone else could then hold or replace the lock file.
// The lock file is opened with O_NOFOLLOW and O_CLOEXEC: a link in its place
// is refused, and programs started by the holder do not inherit the lock.
// The file stays behind when the mutex ends; only the lock matters.
//
// Threads: Create may run on any thread; one object must not be used by two
// threads at once. Failures are results: neither held() nor existed(), with
// errno describing the failure right after Create. Nothing throws.
class NamedMutex {
 public:
  // Neither held nor existed.
  NamedMutex() = default;
  NamedMutex(NamedMutex&& other) noexcept = default;
  NamedMutex& operator=(NamedMutex&& other) noexcept = default;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex `name` (one path component: not empty, no "/", not
  // "." or ".."; otherwise EINVAL).
  static NamedMutex Create(const std::string& name);

  // This object holds the mutex.
  bool held() const { return fd_.valid(); }
  // Another holder had it: nothing is held.
  bool existed() const { return existed_; }
  // The lock file used; empty when no folder could be used.
  const std::string& path() const { return path_; }

 private:
  FileDescriptor fd_;
  bool existed_ = false;
  std::string path_;
};

}  // namespace vantu
