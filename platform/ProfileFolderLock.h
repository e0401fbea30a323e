#pragma once

#include <string>

#include "platform/FileDescriptor.h"

namespace vantu {

// The lock by which a running client runtime holds its profile folder: an
// exclusive advisory lock (flock) on the file ".parentlock" in that folder.
// The runtime makes the file and takes the lock when it starts in a profile
// and holds it until it ends, so that one runtime at a time uses a profile.
// The launcher takes the same lock, without ever making the file, before it
// deletes in a folder: a folder whose lock another holds is in use and is
// left alone, and no runtime can start in a folder while it is deleted.
//
// The file is opened with O_NOFOLLOW and O_CLOEXEC: a link in its place is
// never followed, and programs started by the holder do not inherit the
// lock. The file stays behind when the lock ends; only the lock matters.
//
// Threads: the functions may run on any thread; one object must not be used
// by two threads at once. Failures are results with errno set; nothing throws.
class ProfileFolderLock {
 public:
  static constexpr char kFileName[] = ".parentlock";

  enum class State {
    kFree,    // the folder holds no lock file: nobody holds it, nothing is held
    kTaken,   // this object holds the lock
    kInUse,   // another holder has it (errno EWOULDBLOCK)
    kFailed,  // the lock file could not be opened or locked; errno says why
  };

  // Nothing held.
  ProfileFolderLock() = default;
  // A moved-from lock is kFree.
  ProfileFolderLock(ProfileFolderLock&& other) noexcept;
  ProfileFolderLock& operator=(ProfileFolderLock&& other) noexcept;
  ProfileFolderLock(const ProfileFolderLock&) = delete;
  ProfileFolderLock& operator=(const ProfileFolderLock&) = delete;

  // The runtime's start: makes the lock file in `profileFolder` when missing
  // and takes the lock, not waiting. kTaken, kInUse or kFailed.
  static ProfileFolderLock Acquire(const std::string& profileFolder);

  // Takes the lock of the open folder `folderFd` when the folder holds a lock
  // file, not waiting and never making one. kFree, kTaken, kInUse or kFailed
  // (a lock file that is a link, ELOOP, or not a regular file, EINVAL: no
  // runtime can hold the folder through such a file either).
  static ProfileFolderLock TakeAt(int folderFd);

  State state() const { return state_; }
  bool taken() const { return state_ == State::kTaken; }

 private:
  // Locks the open lock file `fd`.
  static ProfileFolderLock Lock(FileDescriptor fd);

  FileDescriptor fd_;
  State state_ = State::kFree;
};

}  // namespace vantu
