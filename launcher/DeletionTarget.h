#pragma once

#include <string>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/ProfileFolderLock.h"

namespace vantu {

// A place in which a delete request may delete: a base folder from the
// user's environment (trusted as it is, links followed) and the levels the
// system adds below it ("Vantu/pelmo"), which, like everything below them,
// are passed only when they are real folders, never links.
struct DeletionPlace {
  std::string base;
  std::string levels;
};

// The folder a delete request names, checked and held open so that the
// deletion acts on what was checked and nothing else.
//
// The path is made absolute against the working folder, "." and ".." are
// resolved in the text (not on the disk), and the result must lie strictly
// below a place: below base + levels, where the base may be spelled as given
// or as the disk resolves it. Then the levels are walked from the base one at
// a time, each opened relative to the one above with O_NOFOLLOW|O_DIRECTORY:
// a level that is a link or not a folder refuses the target. A level that a
// running client runtime holds as its profile folder (its profile lock,
// platform/ProfileFolderLock.h) makes the target in use; the lock of every
// other level that has one is taken and held while the object lives, so that
// no runtime starts in a folder that holds the target while it is deleted.
// The folder that holds the target stays open; the target is its entry name().
//
// Not copyable; the descriptor and the locks end with the object.
class DeletionTarget {
 public:
  enum class State {
    kRefused,  // outside every place, or a link on the way; why() says which
    kAbsent,   // inside a place, but a level on the way does not exist
    kInUse,    // inside a place, but a running runtime holds a level on the way
    kOpen,     // folderFd() holds name()
  };

  static DeletionTarget Open(const std::string& path, const std::vector<DeletionPlace>& places);

  DeletionTarget(DeletionTarget&& other) noexcept = default;
  DeletionTarget& operator=(DeletionTarget&&) = delete;
  DeletionTarget(const DeletionTarget&) = delete;
  DeletionTarget& operator=(const DeletionTarget&) = delete;

  State state() const { return state_; }
  int folderFd() const { return folderFd_.get(); }
  const std::string& name() const { return name_; }
  const std::string& why() const { return why_; }

 private:
  DeletionTarget() = default;
  // Walks `levels` (all but the target) from the open base `fd`.
  void WalkFrom(FileDescriptor fd, const std::vector<std::string>& levels, const std::string& target);

  State state_ = State::kRefused;
  FileDescriptor folderFd_;
  std::string name_;
  std::string why_;
  std::vector<ProfileFolderLock> locks_;
};

// The components of `path` made absolute against `workingFolder`, with
// "." and ".." resolved in the text ("/.." stays "/").
std::vector<std::string> LexicalComponents(const std::string& path, const std::string& workingFolder);

}  // namespace vantu
