#pragma once

#include <string>

namespace vantu {

// UTF-16 <-> UTF-8 with the packet layer's rules: the historical five- and
// six-byte forms are accepted and produced; decoding stops at the first
// invalid sequence (stray continuation byte, lead byte 0xFE or 0xFF, missing
// continuation byte) or the first code point above U+EFFFF and returns what
// was converted up to there. A surrogate pair of a code point above U+EFFFF
// is written as its two halves (three bytes each), which a reader takes back
// as they were, instead of as that code point, where a reader would stop.
// No process-wide state is used.
std::string Utf16ToUtf8UpToInvalid(const std::u16string& text);
std::u16string Utf8ToUtf16UpToInvalid(const std::string& utf8);

// Length of the longest prefix of `utf8` that ends on a character boundary
// and is at most `limit` bytes long.
size_t Utf8PrefixLength(const std::string& utf8, size_t limit);

}  // namespace vantu
