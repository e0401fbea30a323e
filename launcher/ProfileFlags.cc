#include "launcher/ProfileFlags.h"

#include <cerrno>
#include <utility>

namespace vantu {

namespace {

constexpr UChar kIsUsed[] = u"IsUsed";

}  // namespace

ProfileFlags::ProfileFlags(std::string path) : path_(std::move(path)), ini_(true, false, false) {}

bool ProfileFlags::Load() {
  if (!LoadIniFile(path_, &ini_)) return false;
  // A section line without its "]" is skipped by the library, which then
  // files the keys below it under a name running from that line into the
  // next one. Saved, such a name writes other lines than were read, and
  // every save grows the damage: the file is left as it is.
  WideIni::TNamesDepend sections;
  ini_.GetAllSections(sections);
  for (const WideIni::Entry& section : sections) {
    if (std::u16string(section.pItem).find_first_of(u"\r\n") != std::u16string::npos) {
      ini_.Reset();
      errno = EINVAL;
      return false;
    }
  }
  return true;
}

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

std::string SectionNameProblem(const std::u16string& section) {
  if (section.empty()) return "a section name cannot be empty";
  // A line break starts a line of its own, "[" and "]" open and close a
  // section line, "=" and ";" mark a key and a comment to other readers.
  if (section.find_first_of(u"\r\n[]=;") != std::u16string::npos) {
    return "a section name holds no line break, '[', ']', '=' or ';'";
  }
  // The library drops these when it reads the name back.
  constexpr char16_t kSpaces[] = u" \t";
  if (section.find_first_of(kSpaces) == 0 || section.find_last_of(kSpaces) == section.size() - 1) {
    return "a section name neither begins nor ends with a space";
  }
  return std::string();
}

std::u16string ProfileNameOfSection(const std::u16string& section) {
  size_t dot = section.find(u'.');
  return dot == std::u16string::npos ? section : section.substr(dot + 1);
}

}  // namespace vantu
