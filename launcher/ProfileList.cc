/*
 * Reads profiles.ini into a wide INI and answers whether any section's Name is a given profile
 * name. It also holds the bounded read-then-pause loop the launcher uses while waiting for the
 * runtime to list a profile.
 */
#include "launcher/ProfileList.h"

namespace vantu {

ProfileList::ProfileList() : ini_(true, false, false) {}

bool ProfileList::Load(const std::string& path) { return LoadIniFile(path, &ini_); }

bool ProfileList::Lists(const std::u16string& name) const {
  WideIni::TNamesDepend sections;
  ini_.GetAllSections(sections);
  for (const WideIni::Entry& section : sections) {
    // The key "Name" is found without regard to case, but the value is compared exactly. Sections
    // without the key are skipped.
    const UChar* value = ini_.GetValue(section.pItem, u"Name", nullptr);
    if (value != nullptr && name == value) return true;
  }
  return false;
}

bool ReadUntilFound(const std::function<bool()>& read, int reads, const std::function<void()>& pause) {
  for (int i = 0; i < reads; ++i) {
    const bool found = read();
    // The pause follows every read, including the one that finds the name, so reads and pauses
    // always come in pairs.
    pause();
    if (found) return true;
  }
  return false;
}

}  // namespace vantu
