/*
 * Hashes the bytes with Crypto++ MD5 and writes the 16-byte digest as upper-case hex.
 */
#include "document/Md5.h"

// Crypto++ declares MD5 in its Weak namespace only when this is defined first.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "text/TextUtil.h"

namespace vantu {

std::string Md5ToHex(const std::string& data) {
  CryptoPP::Weak::MD5 md5;
  uint8_t digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  md5.CalculateDigest(digest, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return ToUpperHex(digest, sizeof digest);
}

}  // namespace vantu
