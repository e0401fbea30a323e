#include "protocol/Utf8.h"

#include <cstdint>

namespace vantu {

namespace {

constexpr uint32_t kMaxCodePoint = 0xEFFFF;

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
    return;
  }
  // Number of bytes of the (historical) form that holds cp.
  int n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : cp < 0x200000 ? 4 : cp < 0x4000000 ? 5 : 6;
  static const uint8_t kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  char bytes[6];
  for (int i = n - 1; i > 0; --i) {
    bytes[i] = static_cast<char>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  bytes[0] = static_cast<char>(kLead[n] | cp);
  out->append(bytes, n);
}

// Length of the sequence a lead byte starts, or 0 for a byte that cannot lead.
int SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;  // stray continuation byte
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  if (lead < 0xFE) return 6;
  return 0;  // 0xFE, 0xFF
}

}  // namespace

std::string Utf16ToUtf8UpToInvalid(const std::u16string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      const uint32_t paired = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // A reader stops at a code point above kMaxCodePoint, and everything
      // after it would be lost: such a pair goes as its two halves, which a
      // reader takes back one by one.
      if (paired <= kMaxCodePoint) {
        cp = paired;
        ++i;
      }
    }
    AppendUtf8(cp, &out);
  }
  return out;
}

std::u16string Utf8ToUtf16UpToInvalid(const std::string& utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    uint8_t lead = static_cast<uint8_t>(utf8[i]);
    int n = SequenceLength(lead);
    if (n == 0 || i + n > utf8.size()) break;
    uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
    bool valid = true;
    for (int k = 1; k < n; ++k) {
      uint8_t c = static_cast<uint8_t>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid || cp > kMaxCodePoint) break;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

size_t Utf8PrefixLength(const std::string& utf8, size_t limit) {
  if (utf8.size() <= limit) return utf8.size();
  size_t end = limit;
  // Back up over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<uint8_t>(utf8[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace vantu
