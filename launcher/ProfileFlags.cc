#include "launcher/ProfileFlags.h"

#include <utility>

namespace vantu {

namespace {

constexpr UChar kIsUsed[] = u"IsUsed";

}  // namespace

ProfileFlags::ProfileFlags(std::string path) : path_(std::move(path)), ini_(true, false, false) {}

bool ProfileFlags::Load() { return LoadIniFile(path_, &ini_); }

bool ProfileFlags::FindFree(std::u16string* section) const {
  WideIni::TNamesDepend sections;
  ini_.GetAllSections(sections);
  // The library leaves the order of this list open; its own order of names
  // is the one the launcher promises.
  sections.sort(WideIni::Entry::KeyOrder());
  for (const WideIni::Entry& entry : sections) {
    if (!ini_.GetBoolValue(entry.pItem, kIsUsed, true)) {
      *section = entry.pItem;
      return true;
    }
  }
  return false;
}

void ProfileFlags::SetUsed(const std::u16string& section, bool used) {
  ini_.SetBoolValue(section.c_str(), kIsUsed, used);
}

bool ProfileFlags::IsUsed(const std::u16string& section) const {
  return ini_.GetBoolValue(section.c_str(), kIsUsed, true);
}

bool ProfileFlags::Save() const { return SaveIniFile(path_, ini_); }

std::u16string ProfileNameOfSection(const std::u16string& section) {
  size_t dot = section.find(u'.');
  return dot == std::u16string::npos ? section : section.substr(dot + 1);
}

}  // namespace vantu
