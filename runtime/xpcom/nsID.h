#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// A 128-bit identifier of an interface (nsIID) or a class (nsCID), written
// as text in the form "{936c916d-78b2-42be-bad5-f110e8bc26ff}".
struct nsID {
  uint32_t m0;
  uint16_t m1;
  uint16_t m2;
  uint8_t m3[8];

  bool Equals(const nsID& other) const {
    return m0 == other.m0 && m1 == other.m1 && m2 == other.m2 && std::memcmp(m3, other.m3, 8) == 0;
  }
  bool operator==(const nsID& other) const { return Equals(other); }
  bool operator!=(const nsID& other) const { return !Equals(other); }
  bool operator<(const nsID& other) const { return std::memcmp(this, &other, sizeof(nsID)) < 0; }

  std::string ToString() const {
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", m0, m1, m2, m3[0],
                  m3[1], m3[2], m3[3], m3[4], m3[5], m3[6], m3[7]);
    return text;
  }

  // Reads the text form, with or without braces, hex digits of either case.
  // false (and *this unchanged) when `text` is not exactly such an ID.
  bool Parse(const char* text) {
    if (text == nullptr) return false;
    const size_t length = std::strlen(text);
    const bool braces = length == 38 && text[0] == '{' && text[37] == '}';
    if (!braces && length != 36) return false;
    const char* p = text + (braces ? 1 : 0);
    static const int kDashes[] = {8, 13, 18, 23};
    uint8_t bytes[16];
    int byte = 0;
    for (int i = 0; i < 36;) {
      if (i == kDashes[0] || i == kDashes[1] || i == kDashes[2] || i == kDashes[3]) {
        if (p[i] != '-') return false;
        ++i;
        continue;
      }
      const int high = HexValue(p[i]);
      const int low = HexValue(p[i + 1]);
      if (high < 0 || low < 0) return false;
      bytes[byte++] = static_cast<uint8_t>(high * 16 + low);
      i += 2;
    }
    m0 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    m1 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    m2 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(m3, bytes + 8, 8);
    return true;
  }

 private:
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
};

typedef nsID nsIID;
typedef nsID nsCID;

// The interface ID of an interface type T (every interface names its own).
#define NS_GET_IID(T) (T::kIID)
