/*
 * Encrypts text with DES in ECB mode, with the key bytes taken from a string, and turns the result
 * into hex through ToUpperHex; decryption parses such hex back into bytes and reverses it. Plain
 * text is zero-padded to whole 8-byte blocks, and DesDecryptText cuts the result at its first zero
 * byte, which drops that padding along with anything after a zero inside the text.
 */
#include "document/Cipher.h"

#include <cstring>

#include <cryptopp/des.h>
#include <cryptopp/modes.h>

#include "text/TextUtil.h"

namespace vantu {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Like a base-16 number parse of one or two characters: the leading hex
// digits count, anything from the first other character on is ignored.
uint8_t ParseHexPair(const char* p, size_t count) {
  unsigned value = 0;
  for (size_t i = 0; i < count; ++i) {
    int digit = HexValue(p[i]);
    if (digit < 0) break;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<uint8_t>(value & 0xFF);
}

// The 8 DES key bytes: the key's first 8 bytes, zero-filled when shorter.
void DesKey(const std::string& key, uint8_t out[CryptoPP::DES::DEFAULT_KEYLENGTH]) {
  std::memset(out, 0, CryptoPP::DES::DEFAULT_KEYLENGTH);
  std::memcpy(out, key.data(), key.size() < 8 ? key.size() : 8);
}

}  // namespace

std::string DesEncryptToHex(const std::string& plain, const std::string& key) {
  // Empty input gives empty output, not one padded block.
  if (plain.empty()) return std::string();
  std::string block(plain);
  // Rounds up to whole 8-byte blocks with zero bytes: 10 bytes become 16.
  block.resize((plain.size() + 7) / 8 * 8, '\0');
  uint8_t k[CryptoPP::DES::DEFAULT_KEYLENGTH];
  DesKey(key, k);
  CryptoPP::ECB_Mode<CryptoPP::DES>::Encryption des(k, sizeof k);
  std::string cipher(block.size(), '\0');
  des.ProcessData(reinterpret_cast<uint8_t*>(&cipher[0]), reinterpret_cast<const uint8_t*>(block.data()),
                  block.size());
  return ToUpperHex(reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size());
}

std::string DesDecryptFromHex(const std::string& hex, const std::string& key) {
  std::string bytes;
  bytes.reserve(hex.size() / 2 + 8);
  for (size_t i = 0; i < hex.size(); i += 2) {
    // An odd-length input's last character is parsed alone: a final "A" gives 0x0A.
    size_t count = hex.size() - i < 2 ? hex.size() - i : 2;
    bytes.push_back(static_cast<char>(ParseHexPair(hex.data() + i, count)));
  }
  if (bytes.empty()) return std::string();
  // Byte counts that are not a multiple of 8 are zero-padded to whole blocks before decryption.
  bytes.resize((bytes.size() + 7) / 8 * 8, '\0');
  uint8_t k[CryptoPP::DES::DEFAULT_KEYLENGTH];
  DesKey(key, k);
  CryptoPP::ECB_Mode<CryptoPP::DES>::Decryption des(k, sizeof k);
  std::string plain(bytes.size(), '\0');
  des.ProcessData(reinterpret_cast<uint8_t*>(&plain[0]), reinterpret_cast<const uint8_t*>(bytes.data()),
                  bytes.size());
  return plain;
}

std::string DesDecryptText(const std::string& hex, const std::string& key) {
  // Copying through c_str ends the text at its first zero byte, cutting off the encryption
  // padding.
  return std::string(DesDecryptFromHex(hex, key).c_str());
}

}  // namespace vantu
