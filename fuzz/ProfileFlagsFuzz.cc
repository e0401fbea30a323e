// profilesflag.ini as the launcher changes it. An input is the section name
// a delete request brings (UTF-8), a NUL byte, and the file as found; without
// a NUL byte it is the file alone and no request is made.
// Properties, each from the file as found (when the launcher reads it):
// - a starting launcher marks the first free section used: read back, that
//   section is used, every other one keeps its flag, none appears or goes;
// - a delete request whose section name is accepted frees that section and
//   changes nothing else: no other section's flag, no other section made.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "launcher/IniFile.h"
#include "launcher/ProfileFlags.h"
#include "testing/TestFolder.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

std::unique_ptr<TestFolder> gFolder;

// A section name as the file compares it: without regard to ASCII case.
std::u16string Folded(std::u16string name) {
  for (char16_t& c : name) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return name;
}

// Every section of the file with its flag, as the launcher reads them.
using Flags = std::map<std::u16string, bool>;

bool ReadFlags(const std::string& path, Flags* flags) {
  if (!ProfileFlags(path).Load()) return false;  // a file the launcher never changes
  WideIni ini(true, false, false);
  FUZZ_CHECK(LoadIniFile(path, &ini));
  WideIni::TNamesDepend sections;
  ini.GetAllSections(sections);
  flags->clear();
  for (const WideIni::Entry& section : sections) {
    // The library writes the keys of the nameless section ("[]", or keys
    // before any section) without a head, so a nameless section without keys
    // is not written at all; used by default, it offers nothing either way.
    if (*section.pItem == 0 && ini.GetSectionSize(section.pItem) == 0) continue;
    (*flags)[Folded(section.pItem)] = ini.GetBoolValue(section.pItem, u"IsUsed", true);
  }
  return true;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets `section` to `used` as the launcher does and checks what the file
// says afterwards against `before`.
void ChangeAndCheck(const std::string& path, const std::string& file, const Flags& before,
                    const std::u16string& section, bool used) {
  WriteFile(path, file);
  ProfileFlags flags(path);
  FUZZ_CHECK(flags.Load());
  flags.SetUsed(section, used);
  FUZZ_CHECK(flags.Save());
  Flags expected = before;
  expected[Folded(section)] = used;
  Flags after;
  FUZZ_CHECK(ReadFlags(path, &after));
  FUZZ_CHECK(after == expected);
}

}  // namespace
}  // namespace vantu

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantu::QuietLogs();
  vantu::gFolder = std::make_unique<vantu::TestFolder>("fuzz-flags");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantu;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const bool request = nul != std::string::npos;
  const std::string file = request ? input.substr(nul + 1) : input;
  const std::string path = gFolder->path() + "/profilesflag.ini";

  WriteFile(path, file);
  Flags before;
  if (!ReadFlags(path, &before)) return 0;

  ProfileFlags start(path);
  FUZZ_CHECK(start.Load());
  std::u16string free;
  if (start.FindFree(&free)) {
    FUZZ_CHECK(!before.at(Folded(free)));
    ChangeAndCheck(path, file, before, free, true);
  } else {
    for (const auto& section : before) FUZZ_CHECK(section.second);
  }

  if (request) {
    const std::u16string section = Utf8ToUtf16ReplacingInvalid(input.substr(0, nul));
    if (SectionNameProblem(section).empty()) ChangeAndCheck(path, file, before, section, false);
  }
  return 0;
}
