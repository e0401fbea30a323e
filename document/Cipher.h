#pragma once

#include <string>

namespace vantu {

// DES (ECB, zero padding to a multiple of 8 bytes, no block added to a text
// that is already a multiple of 8) under the first 8 bytes of `key`, as
// upper-case hex. The empty text gives the empty text.
std::string DesEncryptToHex(const std::string& plain, const std::string& key);

// The reverse: hex (either case) to the decrypted bytes, padding included.
// Pairs are parsed like a base-16 number parse (leading hex digits, else 0); a
// final single character is parsed alone; a byte count that is not a multiple
// of 8 is filled up with zeros before decryption. Never reads past `hex`.
std::string DesDecryptFromHex(const std::string& hex, const std::string& key);

// DesDecryptFromHex read as a NUL-terminated text (padding dropped).
std::string DesDecryptText(const std::string& hex, const std::string& key);

}  // namespace vantu
