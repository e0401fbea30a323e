#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantu {

std::string JoinStrings(const std::vector<std::string>& parts, const std::string& separator);
std::string IntToString(long long value);
// Replaces every occurrence of the character `pattern` with `replacement`.
std::string ReplaceAll(const std::string& text, char pattern, const std::string& replacement);

// Splits at every `separator`; empty pieces are kept.
std::vector<std::string> SplitString(const std::string& text, char separator);
// The bytes as upper-case hex digits, two per byte.
std::string ToUpperHex(const uint8_t* data, size_t size);
// Decimal integer at the start of `text` (like atoi): 0 when there is none.
long long ParseDecimal(const std::string& text);
// The length of the well-formed UTF-8 character of two to four bytes at `p`
// (RFC 3629: no overlong form, no surrogate, at most U+10FFFF), which must
// end by `end`; 0 when there is none (an ASCII byte included).
size_t Utf8SequenceLength(const char* p, const char* end);

}  // namespace vantu
