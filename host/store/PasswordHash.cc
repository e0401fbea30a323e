/*
 * Turns passwords into self-describing PBKDF2-HMAC-SHA256 texts, and checks passwords against
 * those texts or against older rows that hold the password in the clear. Make draws a 16-byte
 * salt, runs Derive, and joins scheme, cost, salt hex and hash hex with '$'. Check and IsHash both
 * go through Parse. Parse splits the text after the scheme at the next two '$', checks the cost
 * and the hex, and decodes salt and hash. Check then derives again with the stored salt and cost
 * and compares the results in constant time.
 */
#include "host/store/PasswordHash.h"

#include <cryptopp/hex.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <string>

namespace vantu {

namespace {

const char kScheme[] = "pbkdf2-sha256";
const size_t kSaltBytes = 16;
const size_t kHashBytes = 32;
// A stored cost above this is not taken from a row: it would let one damaged
// row stall a check for minutes.
const unsigned kMaxIterations = 10000000;

// Decoded parts of a stored text. Salt and hash hold raw bytes, not hex.
struct ParsedHash {
  unsigned iterations = 0;
  std::string salt;
  std::string hash;
};

// The false argument makes the encoder write lower-case letters, the only case IsLowerHex accepts
// back.
std::string ToHex(const CryptoPP::byte* data, size_t size) {
  std::string hex;
  CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(hex), false);
  encoder.Put(data, size);
  encoder.MessageEnd();
  return hex;
}

// Rejects empty and odd-length text, so a '$$' with no salt between them, or half a byte, is not a
// hash.
bool IsLowerHex(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(bytes)));
  return bytes;
}

// Always yields kHashBytes bytes. The password and salt may hold any bytes, including zero bytes,
// since both are passed with their sizes.
std::string Derive(const std::string& password, const std::string& salt, unsigned iterations) {
  CryptoPP::byte derived[kHashBytes];
  CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> kdf;
  kdf.DeriveKey(derived, sizeof(derived), 0,
                reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size(),
                reinterpret_cast<const CryptoPP::byte*>(salt.data()), salt.size(), iterations, 0);
  return std::string(reinterpret_cast<const char*>(derived), sizeof(derived));
}

bool ParseIterations(const std::string& text, unsigned* iterations) {
  // At most 8 digits keeps the value below 10^8, so the unsigned arithmetic cannot overflow before
  // the range check. A leading '0' rules out "0" and padded forms such as "01000".
  if (text.empty() || text.size() > 8 || text[0] == '0') return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // For example, "99999999" parses but exceeds 10000000 and is refused, so the row counts as clear
  // text.
  if (value > kMaxIterations) return false;
  *iterations = value;
  return true;
}

// "<scheme>$<iterations>$<salt hex>$<hash hex>"
bool Parse(const std::string& stored, ParsedHash* parsed) {
  // A text must start with exactly "pbkdf2-sha256$". A different scheme such as "md5$" fails here.
  const std::string prefix = std::string(kScheme) + "$";
  if (stored.compare(0, prefix.size(), prefix) != 0) return false;
  size_t costEnd = stored.find('$', prefix.size());
  if (costEnd == std::string::npos) return false;
  size_t saltEnd = stored.find('$', costEnd + 1);
  if (saltEnd == std::string::npos) return false;
  std::string cost = stored.substr(prefix.size(), costEnd - prefix.size());
  std::string saltHex = stored.substr(costEnd + 1, saltEnd - costEnd - 1);
  std::string hashHex = stored.substr(saltEnd + 1);
  if (!ParseIterations(cost, &parsed->iterations)) return false;
  // The hash must be exactly 64 hex digits. The salt may be any even, non-empty length, so texts
  // with salts other than 16 bytes still verify.
  if (!IsLowerHex(saltHex) || !IsLowerHex(hashHex) || hashHex.size() != 2 * kHashBytes) {
    return false;
  }
  parsed->salt = FromHex(saltHex);
  parsed->hash = FromHex(hashHex);
  return true;
}

bool EqualInConstantTime(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // An empty pair is equal without calling the byte comparison on zero-length buffers.
  if (a.empty()) return true;
  return CryptoPP::VerifyBufsEqual(reinterpret_cast<const CryptoPP::byte*>(a.data()),
                                   reinterpret_cast<const CryptoPP::byte*>(b.data()), a.size());
}

}  // namespace

// The cost is written into the text, so Check later uses that value rather than kIterations.
std::string PasswordHash::Make(const std::string& password, unsigned iterations) {
  CryptoPP::byte salt[kSaltBytes];
  try {
    CryptoPP::AutoSeededRandomPool random;
    random.GenerateBlock(salt, sizeof(salt));
  } catch (const CryptoPP::Exception&) {
    return std::string();  // no random source
  }
  std::string saltBytes(reinterpret_cast<const char*>(salt), sizeof(salt));
  std::string hash = Derive(password, saltBytes, iterations);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + ToHex(salt, sizeof(salt)) +
         "$" + ToHex(reinterpret_cast<const CryptoPP::byte*>(hash.data()), hash.size());
}

PasswordHash::Verdict PasswordHash::Check(const std::string& password, const std::string& stored) {
  ParsedHash parsed;
  // Any malformed text, including the empty text Make returns on failure, is compared with the
  // password as clear text. Only an exact byte match gives kMatchInClear.
  if (!Parse(stored, &parsed)) {
    return EqualInConstantTime(password, stored) ? Verdict::kMatchInClear : Verdict::kMismatch;
  }
  std::string hash = Derive(password, parsed.salt, parsed.iterations);
  return EqualInConstantTime(hash, parsed.hash) ? Verdict::kMatch : Verdict::kMismatch;
}

// Runs the full Parse, so a text passes only if Check would derive a hash for it.
bool PasswordHash::IsHash(const std::string& stored) {
  ParsedHash parsed;
  return Parse(stored, &parsed);
}

}  // namespace vantu
