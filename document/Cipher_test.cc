/*
 * Tests the DES helpers of Cipher.h under a fixed 8-byte key. They cover how zero padding sets the
 * cipher length, one fixed key and block with a known result, a round trip that keeps the padding,
 * lower-case hex input, and decryption of arbitrary text without overrun.
 */
#include "document/Cipher.h"

#include <gtest/gtest.h>

#include <cctype>


namespace vantu {
namespace {

const std::string kKey = "QUBRATEW";

// Every character must be a hex digit and not lower case; the empty text passes, which the
// empty-plain case needs.
bool IsUpperHex(const std::string& text) {
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

TEST(CipherTest, PaddingDecidesTheCipherLength) {
  struct Case {
    std::string plain;
    size_t hexDigits;
  } cases[] = {{"", 0}, {"12345678", 16}, {"123456789", 32}, {"HostMachine.Edit", 32},
               {"Company.GetCompanyIdByKey", 64}};
  for (const Case& c : cases) {
    std::string hex = DesEncryptToHex(c.plain, kKey);
    EXPECT_EQ(hex.size(), c.hexDigits) << c.plain;
    EXPECT_TRUE(IsUpperHex(hex)) << hex;
  }
}

TEST(CipherTest, KnownDesVector) {
  // FIPS 81 / classic test: key 0123456789ABCDEF, "Now is t" -> 3FA40E8A984D4815.
  const std::string key("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
  EXPECT_EQ(DesEncryptToHex("Now is t", key), "3FA40E8A984D4815");
}

TEST(CipherTest, DecipherGivesTextPlusZeroPadding) {
  std::string hex = DesEncryptToHex("Company.GetCompanyIdByKey", kKey);
  std::string plain = DesDecryptFromHex(hex, kKey);
  // The 25-byte text pads up to four blocks, so the decrypted text ends in 7 zero bytes, which
  // DesDecryptText drops.
  ASSERT_EQ(plain.size(), 32u);
  EXPECT_EQ(plain, std::string("Company.GetCompanyIdByKey") + std::string(7, '\0'));
  EXPECT_EQ(DesDecryptText(hex, kKey), "Company.GetCompanyIdByKey");
}

TEST(CipherTest, LowerCaseHexDeciphersLikeUpperCase) {
  std::string hex = DesEncryptToHex("secret", kKey);
  std::string lower;
  for (char c : hex) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(DesDecryptText(lower, kKey), "secret");
}

TEST(CipherTest, AnyTextDeciphersWithoutOverrun) {
  // Odd lengths, non-hex characters and lengths not a multiple of 16 digits.
  for (const std::string& text : {std::string(), std::string("A"), std::string("ABC"), std::string("zz"),
                                  std::string(17, 'F'), std::string("G1G1G1G1G1G1G1G1"),
                                  std::string("\xFF\x00\x80", 3)}) {
    // "A" parses alone to 1 byte and is filled to 8; 17 digits give 8 pairs plus one single, 9
    // bytes, filled to 16.
    std::string plain = DesDecryptFromHex(text, kKey);
    EXPECT_EQ(plain.size() % 8, 0u) << text;
    // Only the empty text decrypts to nothing; any other text gives at least one block.
    EXPECT_EQ(plain.empty(), text.empty()) << text;
  }
}

}  // namespace
}  // namespace vantu
