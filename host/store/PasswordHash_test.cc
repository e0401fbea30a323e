/*
 * Tests the stored-text format, round trips of Make and Check at a low cost, a published PBKDF2
 * vector written as a stored text, and the fall-back that treats any malformed text as a password
 * kept in the clear.
 */
#include "host/store/PasswordHash.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace vantu {
namespace {

using Verdict = PasswordHash::Verdict;

TEST(PasswordHashTest, StoredTextNamesAlgorithmCostSaltAndHash) {
  // With the default cost, the text must show 20000, 32 hex digits of salt and 64 of hash.
  std::string stored = PasswordHash::Make("secret");
  EXPECT_TRUE(
      std::regex_match(stored, std::regex("pbkdf2-sha256\\$20000\\$[0-9a-f]{32}\\$[0-9a-f]{64}")))
      << stored;
  // Two hashes of the same password differ only through their random salts.
  EXPECT_NE(stored, PasswordHash::Make("secret")) << "each hash has its own salt";
  EXPECT_TRUE(PasswordHash::IsHash(stored));
}

TEST(PasswordHashTest, ChecksAgainstTheCostWrittenInTheText) {
  // Covers the empty password, bytes above 0x7f, and a zero byte inside the password, which checks
  // that lengths, not terminators, bound the input.
  const std::string passwords[] = {"", "secret", "it's", std::string(255, '\xb0'),
                                   std::string("\x01\xff\x80", 3)};
  for (const std::string& password : passwords) {
    // A cost of 1000 keeps the loop fast. Check must read this cost from the text, not use the
    // default.
    std::string stored = PasswordHash::Make(password, 1000);
    EXPECT_EQ(Verdict::kMatch, PasswordHash::Check(password, stored));
    EXPECT_EQ(Verdict::kMismatch, PasswordHash::Check(password + "x", stored));
    if (!password.empty()) {
      // Dropping the first byte must also fail, not only appending one.
      EXPECT_EQ(Verdict::kMismatch, PasswordHash::Check(password.substr(1), stored));
    }
  }
}

TEST(PasswordHashTest, KnownVectorOfPbkdf2HmacSha256) {
  // RFC 7914 section 11: PBKDF2-HMAC-SHA256("passwd", "salt", 1), first 32 bytes.
  const std::string stored =
      "pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc";
  // A match here shows that Derive is plain PBKDF2-HMAC-SHA256 and that Parse decodes salt and
  // hash hex correctly.
  EXPECT_EQ(Verdict::kMatch, PasswordHash::Check("passwd", stored));
  EXPECT_EQ(Verdict::kMismatch, PasswordHash::Check("passwe", stored));
}

TEST(PasswordHashTest, TextThatIsNoHashIsAPasswordInTheClear) {
  const std::string valid =
      "pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc";
  // Each text fails Parse for one reason: no separators, empty text, nothing after the scheme, a
  // cost of zero, a cost above the limit, upper-case hex, an empty salt, a 62-digit hash, or a
  // foreign scheme.
  const std::string notHashes[] = {
      "plain",
      "",
      "pbkdf2-sha256$",
      "pbkdf2-sha256$0$73616c74$" + valid.substr(valid.size() - 64),         // no cost
      "pbkdf2-sha256$99999999$73616c74$" + valid.substr(valid.size() - 64),  // cost too high
      "pbkdf2-sha256$1$73616C74$" + valid.substr(valid.size() - 64),         // upper-case hex
      "pbkdf2-sha256$1$$" + valid.substr(valid.size() - 64),                 // no salt
      valid.substr(0, valid.size() - 2),                                     // short hash
      "md5$1$73616c74$" + valid.substr(valid.size() - 64),
  };
  for (const std::string& stored : notHashes) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(PasswordHash::IsHash(stored));
    // A malformed text used as its own password must match in the clear. One extra byte must then
    // give kMismatch.
    EXPECT_EQ(Verdict::kMatchInClear, PasswordHash::Check(stored, stored));
    EXPECT_EQ(Verdict::kMismatch, PasswordHash::Check(stored + "x", stored));
  }
}

}  // namespace
}  // namespace vantu
