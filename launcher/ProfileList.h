#pragma once

#include <functional>
#include <string>

#include "launcher/IniFile.h"

namespace vantu {

// profiles.ini as the client runtime writes it: one section per profile
// (for example "[Profile0]"), the profile's name in the key "Name". The
// launcher only reads it.
class ProfileList {
 public:
  ProfileList();

  // Reads `path`; false when it cannot be read: the runtime has made no
  // profile yet.
  bool Load(const std::string& path);

  // Some section's "Name" is exactly `name` (case matters).
  bool Lists(const std::u16string& name) const;

 private:
  WideIni ini_;
};

// Calls `read` up to `reads` times, calling `pause` after each call, until
// one reports true; true when one did. The launcher's wait for the runtime
// to list a new profile.
bool ReadUntilFound(const std::function<bool()>& read, int reads, const std::function<void()>& pause);

}  // namespace vantu
