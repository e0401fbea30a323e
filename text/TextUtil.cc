/*
 * Small string helpers: joining and splitting at a separator, replacing one character, printing
 * and parsing decimals, printing bytes as hex, and measuring one multi-byte UTF-8 character. Each
 * function works only on its arguments and keeps no state between calls.
 */
#include "text/TextUtil.h"

#include <cctype>

namespace vantu {

std::string JoinStrings(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string IntToString(long long value) { return std::to_string(value); }

std::string ReplaceAll(const std::string& text, char pattern, const std::string& replacement) {
  std::string out;
  // The reservation fits exactly only when the replacement is one byte long; a longer replacement
  // makes the string grow past it.
  out.reserve(text.size());
  for (char c : text) {
    if (c == pattern) {
      out += replacement;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> SplitString(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      // With no separator left, the rest becomes the last piece, so empty text yields one empty
      // piece and a trailing separator yields a trailing empty piece.
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

long long ParseDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    int digit = text[i] - '0';
    // The digit is rejected before multiplying, so value never overflows: with value
    // 922337203685477580, digit 7 gives a bound of 922337203685477580 and is taken, reaching the
    // largest long long, while digit 8 gives 922337203685477579 and the whole parse returns 0.
    if (value > (9223372036854775807LL - digit) / 10) return 0;  // out of range
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

std::string ToUpperHex(const uint8_t* data, size_t size) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  std::string hex(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // High nibble first, so the byte 0x9F yields '9' and then 'F'.
    hex[2 * i] = kHexDigits[data[i] >> 4];
    hex[2 * i + 1] = kHexDigits[data[i] & 0x0F];
  }
  return hex;
}

size_t Utf8SequenceLength(const char* p, const char* end) {
  if (p >= end) return 0;
  const unsigned char lead = static_cast<unsigned char>(*p);
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // bounds of the second byte
  size_t length = 0;
  // Leads C0 and C1 could only start an overlong two-byte form, 80 to BF are continuation bytes,
  // and leads from F5 up lie beyond U+10FFFF, so all of them fall to the final branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed range of the second byte does the rest: A0 after E0 rules out overlong
    // three-byte forms, 9F after ED rules out surrogates; likewise 90 after F0 and 8F after F4
    // below.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Checked before any byte past the lead is read, so a character cut off by `end` gives 0 without
  // reading beyond it.
  if (static_cast<size_t>(end - p) < length) return 0;
  const unsigned char second = static_cast<unsigned char>(p[1]);
  // The default bounds 80 to BF make this the continuation-byte test for the second byte too;
  // later bytes only need the 10xxxxxx pattern.
  if (second < low || second > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace vantu
