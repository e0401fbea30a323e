#pragma once

#include <cstdint>
#include <string>

namespace vantu {

// A globally unique identifier in the usual layout.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// A new random identifier (version 4, RFC 4122 variant) from the kernel's
// random source.
Guid NewRandomGuid();

// "XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX": hexadecimal, the third group in
// lower case and the others in upper case, the way new profile names have
// always been written.
std::string FormatProfileGuid(const Guid& guid);

// The name of a profile the runtime is asked to create: a new identifier.
std::u16string NewProfileName();

}  // namespace vantu
