/*
 * Makes random version 4 identifiers and formats them as new profile names. FillRandom takes bytes
 * from getrandom and falls back to std::random_device for whatever the kernel did not supply.
 * NewRandomGuid copies those bytes into the Guid fields and sets the version and variant bits.
 * FormatProfileGuid prints the fields, and NewProfileName widens that text to UTF-16.
 */
#include "launcher/ProfileName.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace vantu {

namespace {

// `size` random bytes; the kernel's source, or the library's when that fails.
void FillRandom(uint8_t* bytes, size_t size) {
  // getrandom may return fewer bytes than asked, so the loop resumes at filled. EINTR retries; any
  // other failure or a zero return leaves the remaining bytes to std::random_device.
  size_t filled = 0;
  while (filled < size) {
    ssize_t n = ::getrandom(bytes + filled, size - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  // Each device() call yields an unsigned int, of which only the low byte is kept.
  std::random_device device;
  for (; filled < size; ++filled) bytes[filled] = static_cast<uint8_t>(device());
}

}  // namespace

Guid NewRandomGuid() {
  uint8_t bytes[16];
  FillRandom(bytes, sizeof(bytes));
  Guid guid;
  // The bytes are copied in host byte order into numeric fields. Since all of them are random, the
  // printed order does not matter.
  std::memcpy(&guid.data1, bytes, 4);
  std::memcpy(&guid.data2, bytes + 4, 2);
  std::memcpy(&guid.data3, bytes + 6, 2);
  std::memcpy(guid.data4, bytes + 8, 8);
  // The top four bits of data3 become 0100, so the third group always begins with '4'.
  guid.data3 = static_cast<uint16_t>((guid.data3 & 0x0FFF) | 0x4000);
  // The top two bits of data4[0] become 10, so the fourth group begins with 8, 9, A or B.
  guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3F) | 0x80);
  return guid;
}

std::string FormatProfileGuid(const Guid& guid) {
  char text[40];
  // "%04x" gives the lower-case third group. 40 bytes hold the 36 characters plus the terminator.
  std::snprintf(text, sizeof(text), "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
                static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
                guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

std::u16string NewProfileName() {
  const std::string text = FormatProfileGuid(NewRandomGuid());
  // Widening each char works because the format yields only hexadecimal digits and hyphens.
  return std::u16string(text.begin(), text.end());  // ASCII
}

}  // namespace vantu
