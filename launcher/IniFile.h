#pragma once

#include <SimpleIni.h>

#include <string>
#include <type_traits>

namespace vantu {

// The profile files are read and written with SimpleIni in its wide form:
// UTF-16 texts, UTF-8 files, section and key names compared without regard
// to ASCII case, one single-line value per key. On Linux the library's wide
// form converts through ICU, whose wide character is UChar (char16_t).
using WideIni = CSimpleIniTempl<UChar, SI_NoCase<UChar>, SI_ConvertW<UChar>>;
static_assert(std::is_same<UChar, char16_t>::value, "wide texts are std::u16string");

// Fills `ini` (which must be empty) from the UTF-8 file `path`, with or
// without a byte-order mark. False, leaving `ini` empty, when the file
// cannot be read: missing, not a regular file, or larger than 1 MiB.
bool LoadIniFile(const std::string& path, WideIni* ini);

// Writes `ini` to `path` as UTF-8 with a byte-order mark, replacing the file
// whole (a reader sees the old file or the new one; a link at `path` is
// replaced, not followed). False when it could not be written; errno says why.
bool SaveIniFile(const std::string& path, const WideIni& ini);

}  // namespace vantu
