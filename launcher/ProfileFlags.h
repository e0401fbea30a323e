#pragma once

#include <string>

#include "launcher/IniFile.h"

namespace vantu {

// profilesflag.ini: which client profiles a running client uses. One section
// per profile, named "<prefix>.<profile name>", with the key "IsUsed"
// ("true" or "false", read by the library's boolean rules). The sections are
// made outside the launcher; the launcher only changes "IsUsed" (and makes a
// section when a delete request names one that is missing).
//
// Not thread-safe; one launcher uses one object.
class ProfileFlags {
 public:
  explicit ProfileFlags(std::string path);

  // Reads the file. A missing or unreadable file gives no sections (false),
  // and so does a file with a section line the library cannot read back as
  // it was written (EINVAL): saving it would rewrite other sections.
  bool Load();

  // The first section, in the library's order (names compared without
  // regard to ASCII case), whose "IsUsed" is false. A missing or
  // unrecognised value counts as used. False when there is none.
  bool FindFree(std::u16string* section) const;

  // Sets "IsUsed" of `section`, making section and key when missing. A name
  // from outside the file is checked with SectionNameProblem first.
  void SetUsed(const std::u16string& section, bool used);
  // "IsUsed" of `section` (true when missing).
  bool IsUsed(const std::u16string& section) const;

  // Writes the file (UTF-8 with a byte-order mark). False when it could not
  // be written; errno says why.
  bool Save() const;

  const std::string& path() const { return path_; }

 private:
  const std::string path_;
  WideIni ini_;
};

// Why `section` cannot name a section of the file; empty when it can. A
// name has at least one character, no line break, "[", "]", "=" or ";", and
// no space or tab at either end: the file would otherwise hold other
// sections (or other keys) than the one named, or read the name back as
// another one.
std::string SectionNameProblem(const std::u16string& section);

// The profile name of a section: the text after its first "." (the whole
// name when it has none).
std::u16string ProfileNameOfSection(const std::u16string& section);

}  // namespace vantu
