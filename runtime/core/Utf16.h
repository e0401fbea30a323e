#pragma once

#include <string>

namespace vantu {

// Standard UTF-8 <-> UTF-16 for the runtime's strings. A malformed sequence
// (or a lone surrogate) becomes U+FFFD; nothing is dropped silently.
std::u16string Utf8ToUtf16Text(const std::string& utf8);
std::string Utf16ToUtf8Text(const std::u16string& text);

}  // namespace vantu
