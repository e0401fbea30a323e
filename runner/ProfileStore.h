#pragma once

#include <string>
#include <vector>

namespace vantu {

// One profile of profiles.ini: its section, its "Name", and its folder
// (absolute, without a trailing "/").
struct Profile {
  std::string section;
  std::string name;
  std::string folder;
};

// The runtime's profiles, listed in profiles.ini (UTF-8) in the profile
// folder: one section per profile with "Name" and "Path" (relative to that
// folder when "IsRelative" is 1 or the path is not absolute). The launcher
// reads the same file to learn that a profile it asked for exists, so the
// file is always replaced whole, never rewritten in place, and additions
// are serialised by a lock file beside it.
class ProfileStore {
 public:
  // `folder` ends in "/".
  explicit ProfileStore(std::string folder) : folder_(std::move(folder)) {}

  // The profiles in the file's order; none when the file is missing or
  // cannot be read.
  std::vector<Profile> Load() const;
  bool Find(const std::string& name, Profile* profile) const;

  // Adds a profile named `name` with a new folder, or finds the one of that
  // name. false with the reason in `error`.
  bool Create(const std::string& name, Profile* profile, std::string* error);

  std::string ListPath() const { return folder_ + "profiles.ini"; }

 private:
  const std::string folder_;
};

// Makes `folder` and the missing folders above it (mode 0700). false when
// that fails or something else of that name is in the way.
bool MakeFolders(const std::string& folder);

}  // namespace vantu
